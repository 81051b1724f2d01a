#include "engine/playback/video_display.h"
// Placeholder until the display lands.
namespace kst {
TDisplayRect FitPicture(float, int, int) { return {}; }
float PictureAspect(AVRational, AVRational, int, int) { return 1.0f; }
void VideoDisplay(PlaybackState&) {}
void DisplayPicture(PlaybackState&) {}
void DisplayWaveform(PlaybackState&) {}
int WaveformStart(const PlaybackState&, std::int64_t, int, int) { return 0; }
int OpenVideoSurface(PlaybackState&) { return -1; }
}  // namespace kst
