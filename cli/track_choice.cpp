/*
 * Applies the language preferences to an open player and reports the streams in use. ChooseTracks
 * fetches the stream list once and runs the same steps for audio and subtitles through Choose,
 * which gets the player's getter and setter for that kind as member pointers.
 */
#include "cli/track_choice.h"

#include <algorithm>

#include "engine/util/track_language.h"

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// "#2 French — Commentaire (ac3, 1 ch)", or "off" for index -1.
std::string Playing(const std::vector<kst::TStreamInfo>& streams, int index) {
  // Matches the Index field, not the place in the vector. An index that no stream carries, such as
  // -1, reads as "off".
  const auto it = std::find_if(streams.begin(), streams.end(), [&](const kst::TStreamInfo& s) { return s.Index == index; });
  if (it == streams.end()) return "off";
  return "#" + std::to_string(index) + " " + kst::TrackLabel(*it);
}

// One kind: the preference applied where it counts, then the line.
std::string Choose(const std::vector<kst::TStreamInfo>& streams, kst::TStreamKind kind, const char* name,
                   const std::vector<std::string>& languages, bool indexNamed, int (kst::TCustomPlayer::*current)() const,
                   void (kst::TCustomPlayer::*set)(int), kst::TCustomPlayer& player) {
  std::string missing;
  // A stream named by the user wins, so the languages are then not even looked up.
  if (!indexNamed && !languages.empty()) {
    // A negative result means no language matched: the player keeps its current stream and the
    // line says so. The setter is called only for a real change.
    const int chosen = kst::PickTrackByLanguage(streams, kind, languages);
    if (chosen < 0)
      missing = "none in " + Joined(languages) + "; ";
    else if (chosen != (player.*current)())
      (player.*set)(chosen);
  }
  // The index is read again after the switch, so the line tells what the player reports rather
  // than what was asked for.
  return std::string(name) + ": " + missing + Playing(streams, (player.*current)());
}

}  // namespace

std::vector<std::string> ChooseTracks(kst::TCustomPlayer& player, const TPlayOptions& options) {
  std::vector<std::string> lines;
  const std::vector<kst::TStreamInfo> streams = player.Streams();
  if (options.AudioStream || !options.AudioLanguages.empty())
    lines.push_back(Choose(streams, kst::TStreamKind::Audio, "audio", options.AudioLanguages,
                           options.AudioStream.has_value(), &kst::TCustomPlayer::AudioStreamIndex,
                           &kst::TCustomPlayer::SetAudioStreamIndex, player));
  // A subtitle file counts as a named stream below, which keeps a language preference from
  // switching away from it, but the file alone adds no line.
  if (options.SubtitleStream || !options.SubtitleLanguages.empty())
    lines.push_back(Choose(streams, kst::TStreamKind::Subtitle, "subtitles", options.SubtitleLanguages,
                           options.SubtitleStream.has_value() || !options.SubtitleFile.empty(),
                           &kst::TCustomPlayer::SubtitleStreamIndex, &kst::TCustomPlayer::SetSubtitleStreamIndex,
                           player));
  return lines;
}
