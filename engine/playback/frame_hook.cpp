// The converter is the video decoder's own and only its thread uses it;
// messages are logged only after the conversion, since Log waits for the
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
#include "engine/playback/bitmap_converter.h"

namespace kst {

namespace {

constexpr const char* kToRGBFailed = "Cannot initialize the toRGB conversion context";
constexpr const char* kFromRGBFailed = "Cannot initialize the fromRGB conversion context";
constexpr const char* kHookFailed = "Error occurs OnHook: ";
// For a handler that throws something other than a std::exception.
constexpr const char* kUnknownError = "unknown exception";

// Runs the handler with the bitmap's canvas locked; the error's text when it threw.
bool CallHandler(IPlaybackHost& host, TBitmap& bitmap, std::int64_t pts, std::string& error) {
  std::lock_guard canvas(bitmap.Canvas());
  try {
    host.CallHook(bitmap, pts);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = kUnknownError;
  }
  return false;
}

// The whole hook; Message gets what to log.
bool RunHook(IPlaybackHost& host, std::int64_t startUs, BitmapConverter& c, AVFrame* frame, const TPictureView& destination, double pts,
             int height, int width, AVPixelFormat destinationFormat, AVPixelFormat sourceFormat,
             std::string& message) {
  if (!HookToBitmap(c, frame, sourceFormat, width, height)) {
    message = kToRGBFailed;
    return false;
  }
  std::string error;
  if (!CallHandler(host, *c.Bitmap, PictureTimeUs(pts, startUs), error)) {
    // Without a log handler the error is ignored and the bitmap used as it is.
    if (host.LogListened()) {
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
                                                  height, destinationFormat, SWS_BICUBIC, nullptr, nullptr,
                                                  nullptr));
  if (!c.FromRGBContext) {
    message = kFromRGBFailed;
    return false;
  }
  ff::sws_scale(c.FromRGBContext.get(), c.RGBPicture.Data, c.RGBPicture.Linesize, 0, height, destination.Data,
                destination.Linesize);
  return true;
}

}  // namespace

bool HookPicture(IPlaybackHost& host, BitmapConverter& converter, std::int64_t startUs, AVFrame* frame,
                 const TPictureView& destination, double pts, int height, int width, AVPixelFormat destinationFormat,
                 AVPixelFormat sourceFormat) {
  // The host says no once it is being destroyed.
  if (!host.HookActive()) return false;
  std::string message;
  const bool filled = RunHook(host, startUs, converter, frame, destination, pts, height, width, destinationFormat,
                              sourceFormat, message);
  // Through the host's Log, which runs OnLog on the user-interface thread
  // like every other message; not kept as LastError.
  if (!message.empty() && host.LogListened()) host.Log(ltError, message, false);
  return filled;
}

}  // namespace kst
