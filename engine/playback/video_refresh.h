// The refresh timer chain and picture timing: each one-shot timer pushes a
// RefreshEvent; the play thread shows the queued picture at its time against
// the master clock and arms the next timer.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

void ScheduleRefresh(PlaybackState& state, int delayMs);
Uint32 RefreshTimerProc(Uint32 interval, void* state);
void VideoRefresh(PlaybackState& state);
// Seconds until the next refresh for the picture with this pts (≥ 0.010).
// afterFlush: the first picture after a seek, whose pts step is no delay.
double ComputeFrameDelay(PlaybackState& state, double pts, bool afterFlush = false);
// The timer delay for a computed frame delay: ms + 0.5, rounded half to even.
int FrameDelayToTimerMs(double delaySeconds);

}  // namespace kst
