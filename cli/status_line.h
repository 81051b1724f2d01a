// The text of the play command's status line: state, position / duration,
// a progress bar that takes the room the terminal leaves, the chapter ("ch
// 2/3") when the file has chapters, volume, mute, the
// speed, the audio delay when there is one, the A-B loop when one is set (or
// its A while B is awaited), and with --stats the recent A/V error and the
// late and dropped pictures.
#pragma once

#include <cstdint>
#include <string>

#include "engine/playback/playback_host.h"
#include "kestrune/kestrune.h"

struct TStatusInfo {
  kst::TPlayState State = kst::psPlay;
  std::int64_t PositionUs = kst::kNoValue;  // the last position reported
  std::int64_t DurationUs = 0;              // not above 0: unknown (a pipe, a stream)
  int Volume = 128;                         // 0..128
  bool Mute = false;
  double Speed = 1;
  int AudioDelayMs = 0;
  std::int64_t LoopAUs = -1;  // -1: no loop
  std::int64_t LoopBUs = -1;  // -1: no B (yet)
  int Chapters = 0;           // the file's chapters; 0: none
  int Chapter = -1;           // the one at the position, from 0; -1: before the first
  bool Stats = false;
  bool HaveAvError = false;
  double AvErrorMs = 0;  // pictures ahead of the master clock when above 0
  std::uint64_t LatePictures = 0;
  std::uint64_t DroppedPictures = 0;
};

// At most Columns - 1 characters: a line that fills the terminal would wrap,
// and the next redraw would start on the wrong line.
std::string FormatStatus(const TStatusInfo& info, int columns);

// The statistics the status line shows, from the component's running totals.
class TStatusStats {
 public:
  // The A/V error is the mean over the pictures shown since the last call,
  // so it follows playback instead of settling on the whole run's mean.
  void Update(const kst::TStatistics& totals, TStatusInfo& info);

 private:
  std::uint64_t lastCount_ = 0;
  double lastSumMs_ = 0;
};
