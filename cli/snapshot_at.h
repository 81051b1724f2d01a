// kestrune-cli play --snapshot-at SECONDS OUT.bmp: writes the picture on
// screen at a time of the file as a 24-bit BMP.
//
// Positions come once a picture is on screen, and the console makes the play
// thread wait for its position handler: the picture on screen while it runs
// is the one just reported. So the snapshot is taken there, with the first position at or
// after the time (a time before the first picture takes the first picture).
// Without a picture (sound only) playback pauses once the time is reached and
// the snapshot (empty) is taken from the wait loop, then playback resumes.
// Everything runs on the component's user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/console.h"
#include "engine/playback/playback_host.h"
#include "kestrune/kestrune.h"

class TSnapshotAt {
 public:
  // Its lines go to Console, which must outlive it.
  TSnapshotAt(double seconds, std::string fileName, TConsole& console);

  // From OnPosition: takes the picture on screen once the time is reached.
  void Position(kst::TCustomPlayer& player, std::int64_t positionUs);
  // From the wait loop; Next is lowered to when it wants to look again.
  void Poll(kst::TCustomPlayer& player, std::chrono::steady_clock::time_point& next);
  bool Done() const { return phase_ == kDone; }
  // Taken and written.
  bool Succeeded() const { return succeeded_; }

 private:
  enum TPhase { kWaiting, kPaused, kDone };
  void Write(const kst::TBitmap& picture, std::int64_t pictureUs);
  std::int64_t targetUs_;
  std::string fileName_;
  TConsole& console_;
  TPhase phase_ = kWaiting;
  bool succeeded_ = false;
  std::int64_t lastPositionUs_ = kst::kNoValue;
  std::chrono::steady_clock::time_point pausedAt_;
};
