// Bitmap subtitles: decoded into a ring of four, palettes converted to YUV
// once, blended into the picture's overlay when due.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

int SubtitleThreadProc(void* state);
void FreeSubtitleSlot(SubtitleSlot& slot);
// Play thread, each refresh with a subtitle stream, after VideoCurrentPts is set.
void ExpireSubtitles(PlaybackState& state);
// Play thread: blends the due subtitle into the slot's overlay (under its lock).
void BlendDueSubtitle(PlaybackState& state, PictureSlot& slot);

}  // namespace kst
