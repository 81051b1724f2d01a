#include "engine/playback/bitmap_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/binding/avutil_stubs.h"
#include "engine/binding/swscale_stubs.h"

namespace kst {

namespace {

// Slack past the last row of the RGB buffer, as the library's own picture
// buffers carry, for the scaler's vector code.
constexpr int kBufferSlack = 64;

void ResetNow(BitmapConverter& c) {
  // The bitmap itself stays: a host may still hold the one it was given.
  c.Buffer.reset();
  c.ToRGBContext.reset();
  c.FromRGBContext.reset();
  c.RGBFormat = AV_PIX_FMT_BGR24;
  c.BufferSize = 0;
  c.RGBPicture = {};
  c.Current = nullptr;
}

// Makes sure the bitmap exists at Width x Height: the frame size may change
// within a file, and the rows copied must fit both the bitmap and the picture.
void SizeBitmap(BitmapConverter& c, int width, int height) {
  if (!c.Bitmap) {
    // TBitmap has no brush: hosts draw text with their own toolkit, without
    // a background box unless they ask for one.
    c.Bitmap = std::make_unique<TBitmap>(width, height);
    return;
  }
  if (c.Bitmap->Width() != width || c.Bitmap->Height() != height) {
    std::lock_guard canvas(c.Bitmap->Canvas());
    c.Bitmap->SetSize(width, height);
  }
}

// Copies Current's rows (Width x Height, 3 bytes a pixel) into the bitmap.
void CopyCurrentToBitmap(BitmapConverter& c, int width, int height) {
  TBitmap& bitmap = *c.Bitmap;
  std::lock_guard canvas(bitmap.Canvas());
  const int rows = std::min(height, bitmap.Height());
  const std::size_t bytes = 3 * static_cast<std::size_t>(std::min(width, bitmap.Width()));
  const std::uint8_t* source = c.Current->Data[0];
  for (int r = 0; r < rows; ++r)
    std::memcpy(bitmap.ScanLine(r), source + static_cast<std::ptrdiff_t>(r) * c.Current->Linesize[0], bytes);
}

// Lays RGBPicture over a buffer big enough for Width x Height.
bool PrepareRGBPicture(BitmapConverter& c, int width, int height) {
  const int size = ff::av_image_get_buffer_size(c.RGBFormat, width, height, 1);
  if (size <= 0) return false;
  if (!c.Buffer || c.BufferSize < size) {
    c.Buffer.reset();
    c.BufferSize = 0;
    c.Buffer.reset(static_cast<std::uint8_t*>(ff::av_malloc(static_cast<std::size_t>(size) + kBufferSlack)));
    if (!c.Buffer) return false;
    c.BufferSize = size;
  }
  return ff::av_image_fill_arrays(c.RGBPicture.Data, c.RGBPicture.Linesize, c.Buffer.get(), c.RGBFormat, width,
                                  height, 1) >= 0;
}

// Converts a SourceWidth x SourceHeight picture into RGBPicture at Width x
// Height (the same size unless the frame disagrees with its decoder), then
// into the bitmap.
bool ConvertToBitmap(BitmapConverter& c, const std::uint8_t* const data[], const int linesize[],
                     AVPixelFormat sourceFormat, int sourceWidth, int sourceHeight, int width, int height) {
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return false;
  SizeBitmap(c, width, height);
  if (!PrepareRGBPicture(c, width, height)) return false;
  c.ToRGBContext.reset(ff::sws_getCachedContext(c.ToRGBContext.release(), sourceWidth, sourceHeight, sourceFormat,
                                                width, height, c.RGBFormat, SWS_BICUBIC, nullptr, nullptr,
                                                nullptr));
  if (!c.ToRGBContext) return false;
  ff::sws_scale(c.ToRGBContext.get(), data, linesize, 0, sourceHeight, c.RGBPicture.Data, c.RGBPicture.Linesize);
  c.Current = &c.RGBPicture;
  CopyCurrentToBitmap(c, width, height);
  return true;
}

}  // namespace

std::unique_ptr<BitmapConverter> NewBitmapConverter() { return std::make_unique<BitmapConverter>(); }

void ResetConverter(BitmapConverter& converter) { ResetNow(converter); }

bool HookToBitmap(BitmapConverter& converter, const AVFrame* frame, AVPixelFormat sourceFormat, int width,
                  int height) {
  if (!frame) return false;
  // The frame's own description of its planes wins over its decoder's.
  const AVPixelFormat format = frame->format >= 0 ? static_cast<AVPixelFormat>(frame->format) : sourceFormat;
  const int frameWidth = frame->width > 0 ? frame->width : width;
  const int frameHeight = frame->height > 0 ? frame->height : height;
  return ConvertToBitmap(converter, frame->data, frame->linesize, format, frameWidth, frameHeight, width, height);
}

bool PictureToBitmap(BitmapConverter& converter, const TPictureView& picture, AVPixelFormat sourceFormat, int width,
                     int height) {
  if (sourceFormat != converter.RGBFormat)
    return ConvertToBitmap(converter, picture.Data, picture.Linesize, sourceFormat, width, height, width, height);
  if (width <= 0 || height <= 0 || !picture.Data[0]) return false;
  SizeBitmap(converter, width, height);
  converter.Current = &picture;
  CopyCurrentToBitmap(converter, width, height);
  return true;
}

std::int64_t PictureTimeUs(double ptsSeconds, std::int64_t startTimeUs) {
  // nearbyint rounds in the default mode: to nearest, ties to even.
  return static_cast<std::int64_t>(std::nearbyint(ptsSeconds * 1000000.0)) - startTimeUs;
}

}  // namespace kst
