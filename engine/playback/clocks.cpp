#include "engine/playback/clocks.h"
// Placeholder until the clocks land.
namespace kst {
double WallClockSeconds() { return 0; }
double GetAudioClock(const PlaybackState&) { return 0; }
double GetVideoClock(const PlaybackState&) { return 0; }
double GetMasterClock(const PlaybackState&) { return 0; }
void TogglePause(PlaybackState&) {}
void RequestSeek(PlaybackState&, std::int64_t, bool) {}
}  // namespace kst
