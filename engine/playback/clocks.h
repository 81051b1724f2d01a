// Clocks, pause and seek. The master clock is the audio clock while an audio
// stream is open, else the video clock.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

// Wall time in seconds (the library's clock).
double WallClockSeconds();

double GetAudioClock(const PlaybackState& state);
double GetVideoClock(const PlaybackState& state);
double GetMasterClock(const PlaybackState& state);
// Waits (serving hand-overs) until a pending seek has been carried out.
void WaitSeekDone(const PlaybackState& state);
// Waits for a pending seek, then flips Paused; on resume moves the video
// timing forward by the time spent paused.
void TogglePause(PlaybackState& state);
// Replaces a request the read thread has not yet taken: repeated requests
// (a held arrow key) coalesce instead of queueing up.
void RequestSeek(PlaybackState& state, std::int64_t targetUs, TSeekMode mode);

}  // namespace kst
