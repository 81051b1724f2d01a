// Video decoding and the one-picture queue: the decoder thread converts each
// picture into an overlay of its own and swaps it into the picture slot.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// Starts the decoder thread on the video queue; false when no thread could
// be made (the component still counts as open).
bool StartVideoDecoder(PlaybackState& state);
// Aborts the video queue, wakes the decoder wherever it waits and joins it.
void StopVideoDecoder(PlaybackState& state);
int VideoThreadProc(void* state);
int OutputPicture(PlaybackState& state, AVFrame* frame, double pts);
int QueuePicture(PlaybackState& state, AVFrame* frame, double pts);

}  // namespace kst
