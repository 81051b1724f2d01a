// Clocks, pause and seek. The master clock is the audio clock while an audio
// stream is open, else the video clock.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

// Wall time in seconds (the library's clock).
double WallClockSeconds();

// Where the sound heard at a wall time stands, as one device callback sets
// it: Offset + the wall time (seconds), never beyond Limit (the end of what
// the device was given: once that is played the sound stops there).
struct THeardClock {
  double Offset = 0;
  double Limit = 0;
};
// The callback at CallbackSeconds (wall) gave the device a buffer whose sound
// ends SoundEndAt seconds into it, with the sound at SoundEnd (stream
// seconds); the device plays the buffer after the Latency seconds it still
// holds.
THeardClock AnchorHeardClock(double soundEnd, double soundEndAt, double latency, double callbackSeconds);
// The sound heard at NowSeconds.
double HeardAt(const THeardClock& clock, double nowSeconds);
// Callbacks wake a little early or late: a new anchor within Jitter of the
// last moves it only part of the way, so pictures timed by it do not jitter;
// a larger step (a seek, a resume, a device hiccup) is taken at once.
double SmoothHeardOffset(double previous, double measured);

// The sound heard is moving: a callback anchored it and the device has not
// run out of what it was given (the sound ended, a pause, a shortage).
bool HeardClockRunning(const PlaybackState& state);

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
