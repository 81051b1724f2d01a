// The frame hook: offers each decoded picture to the host's OnHook handler as
// a 24-bit bitmap and converts what the handler left back into the overlay.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// True when it has filled Destination; false when no hook is active or it failed.
bool HookPicture(PlaybackState& state, AVFrame* frame, const TPictureView& destination, double pts, int height,
                 int width, AVPixelFormat destinationFormat, AVPixelFormat sourceFormat);

}  // namespace kst
