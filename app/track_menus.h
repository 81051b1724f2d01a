// TTrackMenus: the window's "Audio track" and "Subtitle track" menus. Each
// lists the open file's tracks of its kind by language, title, codec and
// channels (TrackLabel: "English — Stereo (aac, 2 ch)"), subtitle files
// beside the film by file name and language, ticks the track that plays,
// and switches to the one clicked; the subtitle menu begins with "Off".
// The items are made anew from the component each time a menu opens, so
// they follow files, added subtitle files and switches made elsewhere.
// User-interface thread only.
#pragma once

#include <functional>

#include <QString>

#include "kestrune/kestrune.h"

class QMenu;

namespace kst {

// A track's menu text (TrackLabel) as a QString; "&" doubled, so a title's
// ampersand shows instead of marking a key.
QString TrackMenuText(const TStreamInfo& stream);

class TTrackMenus {
 public:
  // Both menus go at the end of Parent (the window's menu).
  TTrackMenus(QMenu* parent, TCustomPlayer& player);

  // Makes the items again from the component's streams. Items are named
  // "AudioTrack<index>", "SubtitleTrack<index>" and "SubtitleTrackOff".
  void Refresh();

  QMenu* AudioMenu() const { return audio_; }
  QMenu* SubtitleMenu() const { return subtitle_; }

  // After the user chose a track (the component has switched).
  std::function<void()> OnSwitched;

 private:
  void Fill(QMenu* menu, TStreamKind kind, int playing, const std::vector<TStreamInfo>& streams);
  void Choose(TStreamKind kind, int index);

  TCustomPlayer& player_;
  QMenu* audio_;
  QMenu* subtitle_;
};

}  // namespace kst
