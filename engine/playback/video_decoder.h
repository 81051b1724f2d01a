// Video decoding and the one-picture queue: the decoder thread converts each
// picture into an overlay of its own and swaps it into the picture slot.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

int VideoThreadProc(void* state);
int OutputPicture(PlaybackState& state, AVFrame* frame, double pts);
int QueuePicture(PlaybackState& state, AVFrame* frame, double pts);

}  // namespace kst
