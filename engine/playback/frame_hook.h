// The frame hook: offers each decoded picture to the host's OnHook handler as
// a 24-bit bitmap and converts what the handler left back into the picture.
// Runs on the video decoder thread, into the decoder's own back overlay
// (nobody else touches it until it is queued).
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

#include "engine/playback/overlay.h"
#include "engine/playback/playback_host.h"

namespace kst {

struct BitmapConverter;

// True when it has filled Destination; false when no hook is active or it
// failed (logged through the host when a log handler listens). StartUs: the
// file's start, from which the handler's times count.
bool HookPicture(IPlaybackHost& host, BitmapConverter& converter, std::int64_t startUs, AVFrame* frame,
                 const TPictureView& destination, double pts, int height, int width, AVPixelFormat destinationFormat,
                 AVPixelFormat sourceFormat);

}  // namespace kst
