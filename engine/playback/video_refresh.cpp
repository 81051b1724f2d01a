#include "engine/playback/video_refresh.h"
// Placeholder until the refresh lands.
namespace kst {
void ScheduleRefresh(PlaybackState&, int) {}
Uint32 RefreshTimerProc(Uint32, void*) { return 0; }
void VideoRefresh(PlaybackState&) {}
double ComputeFrameDelay(PlaybackState&, double) { return 0.01; }
int FrameDelayToTimerMs(double) { return 1; }
}  // namespace kst
