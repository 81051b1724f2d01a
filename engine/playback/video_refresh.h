// The refresh chain and picture timing: the play thread shows the queued
// picture at its time against the master clock and sets when the next
// refresh is due.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

// The next refresh is due in DelayMs (at least 1 ms).
void ScheduleRefresh(PlaybackState& state, int delayMs);
void VideoRefresh(PlaybackState& state);
// True when pictures are timed one by one against the sound heard (the
// default with a sound and a picture); a wake-up then always refreshes.
bool TimedPerPicture(const PlaybackState& state);
// At the start, with sound and pictures timed per picture: no picture shown
// and no sound heard yet. The first picture then waits for the first sound.
bool AwaitingFirstSound(const PlaybackState& state);
// While the first picture awaits the first sound, makes the window and
// texture before the picture comes: the first sound waits for them.
void PrepareForFirstPicture(PlaybackState& state);
// Seconds until the next refresh for the picture with this pts (≥ 0.010).
// afterFlush: the first picture after a seek, whose pts step is no delay.
double ComputeFrameDelay(PlaybackState& state, double pts, bool afterFlush = false);
// The timer delay for a computed frame delay: ms + 0.5, rounded half to even.
int FrameDelayToTimerMs(double delaySeconds);

}  // namespace kst
