// Subtitle files beside the video: found by the video's base name
// (film.srt, film.en.srt, film.ass, film.ssa, film.vtt), read whole at open
// through FFmpeg's demuxer and decoder into ASS events, and shown through
// the text subtitle track when chosen. They follow the file's own streams:
// the k-th one has the stream index ExternalBase + k.
#pragma once

#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/playback/playback_host.h"

namespace kst {

struct TSideSubtitle {
  std::string Path;
  std::string Language;  // from a suffix such as film.en.srt; empty without one
};

// The files beside MediaPath that belong to it, sorted by file name; none
// for a URL.
std::vector<TSideSubtitle> FindSideSubtitles(const std::string& mediaPath);

// How a file's bytes are read: "" for UTF-8 (a byte-order mark, or valid
// UTF-8 throughout), otherwise Fallback.
std::string SubtitleEncodingFor(std::string_view bytes, const std::string& fallback);

struct TTextEvent {
  long long StartMs = 0;
  long long DurationMs = 0;
  std::string Line;  // the ASS event line from the read order on
};

// When a decoded text subtitle with the packet time PtsSeconds shows and for
// how long (ms); one without a usable end lasts a fixed 5 s. Line is empty.
TTextEvent TextEventTiming(const AVSubtitle& subtitle, double ptsSeconds);

struct TExternalSubtitle {
  std::string Path;
  std::string Language;
  std::string Header;  // the ASS header; empty: the default style
  std::vector<TTextEvent> Events;
};

// Reads and decodes one file. False with the reason in Error; Note names the
// fallback encoding when one was used, and how many events were read as
// ISO-8859-1 instead (each holding a byte the fallback leaves undefined).
bool ReadExternalSubtitle(const TSideSubtitle& file, const std::string& fallbackEncoding, TExternalSubtitle& out,
                          std::string& note, std::string& error);

// Reads one file, logging through Host why it was skipped or which fallback
// encoding it was read in. False when skipped.
bool ReadSubtitleFile(const TSideSubtitle& file, const std::string& fallbackEncoding, IPlaybackHost& host,
                      TExternalSubtitle& out);

// Read thread at start-up: every file beside the input and those the options
// add, in that order, each read whole (the skipped ones logged).
std::vector<TExternalSubtitle> LoadSideSubtitles(const TPlaybackOptions& options, IPlaybackHost& host);

// True for a name with a subtitle file's extension (.srt .ass .ssa .vtt).
bool HasSubtitleExtension(const std::string& path);

}  // namespace kst
