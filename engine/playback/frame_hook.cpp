// The frame hook runs on the video decoder thread with the overlay locked by
// QueuePicture. The converter's Lock keeps the component's reset (after a
// file open, on the user-interface thread) out of a running hook; messages
// are logged only after it is released, since Log waits for the
// user-interface thread.
#include "engine/playback/frame_hook.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/binding/swscale_stubs.h"
#include "engine/player/custom_player.h"
#include "engine/playback/bitmap_converter.h"

namespace kst {

namespace {

constexpr const char* kToRGBFailed = "Cannot initialize the toRGB conversion context";
constexpr const char* kFromRGBFailed = "Cannot initialize the fromRGB conversion context";
constexpr const char* kHookFailed = "Error occurs OnHook: ";
// For a handler that throws something other than a std::exception.
constexpr const char* kUnknownError = "unknown exception";

std::int64_t StartTimeOf(const TCustomPlayer& player) {
  const PlaybackState* state = player.Playback.load();
  return state ? state->StartTime : 0;
}

// Runs the handler with the bitmap's canvas locked; the error's text when it threw.
bool CallHandler(TCustomPlayer& player, TBitmap& bitmap, std::int64_t pts, std::string& error) {
  std::lock_guard canvas(bitmap.Canvas());
  try {
    player.OnHook(&player, bitmap, pts);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = kUnknownError;
  }
  return false;
}

// The whole hook under the converter's lock; Message gets what to log.
bool RunHook(TCustomPlayer& player, BitmapConverter& c, AVFrame* frame, const TPictureView& destination, double pts,
             int height, int width, AVPixelFormat destinationFormat, AVPixelFormat sourceFormat,
             std::string& message) {
  std::lock_guard lock(c.Lock);
  TakePendingReset(c);
  if (!HookToBitmap(c, frame, sourceFormat, width, height)) {
    message = kToRGBFailed;
    return false;
  }
  std::string error;
  if (!CallHandler(player, *c.Bitmap, PictureTimeUs(pts, StartTimeOf(player)), error)) {
    // Without a log handler the error is ignored and the bitmap used as it is.
    if (player.OnLog) {
      message = kHookFailed + error;
      return false;
    }
  }
  {
    // Within both pictures, also when the handler resized the bitmap.
    TBitmap& bitmap = *c.Bitmap;
    std::lock_guard canvas(bitmap.Canvas());
    const int rows = std::min(height, bitmap.Height());
    const std::size_t bytes = 3 * static_cast<std::size_t>(std::min(width, bitmap.Width()));
    for (int r = 0; r < rows; ++r)
      std::memcpy(c.Current->Data[0] + static_cast<std::ptrdiff_t>(r) * c.Current->Linesize[0], bitmap.ScanLine(r),
                  bytes);
  }
  c.FromRGBContext.reset(ff::sws_getCachedContext(c.FromRGBContext.release(), width, height, c.RGBFormat, width,
                                                  height, destinationFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!c.FromRGBContext) {
    message = kFromRGBFailed;
    return false;
  }
  ff::sws_scale(c.FromRGBContext.get(), c.RGBPicture.Data, c.RGBPicture.Linesize, 0, height, destination.Data,
                destination.Linesize);
  return true;
}

}  // namespace

bool HookPicture(TCustomPlayer& player, AVFrame* frame, const TPictureView& destination, double pts, int height,
                 int width, AVPixelFormat destinationFormat, AVPixelFormat sourceFormat) {
  // Nothing is offered once the component is being destroyed.
  if (!player.Hook() || !player.OnHook || player.Silenced()) return false;
  BitmapConverter& converter = ObtainConverter(player.HookConverter);
  std::string message;
  const bool filled = RunHook(player, converter, frame, destination, pts, height, width, destinationFormat,
                              sourceFormat, message);
  // Through the component's Log, so that OnLog runs on the user-interface
  // thread like every other message; not kept as LastError.
  if (!message.empty() && player.OnLog) player.Log(ltError, message, false);
  return filled;
}

}  // namespace kst
