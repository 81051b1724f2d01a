#include "engine/playback/video_decoder.h"
// Placeholder until video decoding lands.
namespace kst {
int VideoThreadProc(void*) { return 0; }
int OutputPicture(PlaybackState&, AVFrame*, double) { return 0; }
int QueuePicture(PlaybackState&, AVFrame*, double) { return 0; }
void AllocPicture(PlaybackState&) {}
}  // namespace kst
