// Video decoding and the one-picture queue: the decoder thread converts each
// picture into the slot's overlay, asking the play thread for an overlay of
// the right size when needed.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

int VideoThreadProc(void* state);
int OutputPicture(PlaybackState& state, AVFrame* frame, double pts);
int QueuePicture(PlaybackState& state, AVFrame* frame, double pts);
// Play thread, on AllocPictureEvent, after OpenVideoSurface.
void AllocPicture(PlaybackState& state);

}  // namespace kst
