// kestrune-cli play --snapshot-at SECONDS OUT.bmp: writes the picture on
// screen at a time of the file as a 24-bit BMP.
//
// The picture slot usually holds the picture after the one on screen (the
// decoder refills it as soon as a picture is shown), and only a shown picture
// carries its subtitles. So playback pauses once the time is reached, and the
// snapshot is taken when the slot holds the picture whose time was last
// reported, or the first picture at or after the time (a time before the
// first picture: positions come before it is on screen), then playback resumes.
// Everything runs on the component's user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/console.h"
#include "engine/player/custom_player.h"

class TSnapshotAt {
 public:
  // Its lines go to Console, which must outlive it.
  TSnapshotAt(double seconds, std::string fileName, TConsole& console);

  // From OnPosition.
  void Position(std::int64_t positionUs) { lastPositionUs_ = positionUs; }
  // From the wait loop; Next is lowered to when it wants to look again.
  void Poll(kst::TCustomPlayer& player, std::chrono::steady_clock::time_point& next);
  bool Done() const { return phase_ == kDone; }
  // Taken and written.
  bool Succeeded() const { return succeeded_; }

 private:
  enum TPhase { kWaiting, kPaused, kDone };
  std::int64_t targetUs_;
  std::string fileName_;
  TConsole& console_;
  TPhase phase_ = kWaiting;
  bool succeeded_ = false;
  std::int64_t lastPositionUs_ = kst::kNoValue;
  std::chrono::steady_clock::time_point pausedAt_;
};
