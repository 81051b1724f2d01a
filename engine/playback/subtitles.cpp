#include "engine/playback/subtitles.h"
// Placeholder until subtitles land.
namespace kst {
int SubtitleThreadProc(void*) { return 0; }
void FreeSubtitleSlot(SubtitleSlot&) {}
void ExpireSubtitles(PlaybackState&) {}
void BlendDueSubtitle(PlaybackState&, PictureSlot&) {}
}  // namespace kst
