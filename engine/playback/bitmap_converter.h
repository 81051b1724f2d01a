// BitmapConverter: turns a picture into the 24-bit bitmap handed to hosts
// (the frame hook, the snapshot), keeping the RGB buffer and the scaling
// contexts from picture to picture.
//
// Threads: each converter has one user at a time. The open file's video
// decoder owns the hook converter; the component owns the snapshot
// converter and uses it under its own lock.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "kestrune/bitmap.h"
#include "engine/playback/overlay.h"
#include "engine/util/av_owners.h"

namespace kst {

struct BitmapConverter {
  AVPixelFormat RGBFormat = AV_PIX_FMT_BGR24;  // byte order blue, green, red like the bitmap
  std::unique_ptr<TBitmap> Bitmap;      // handed to the host; null until needed
  AVMemoryPtr<std::uint8_t> Buffer;     // pixels of RGBPicture; null until needed
  int BufferSize = 0;                   // bytes; it only grows
  TPictureView RGBPicture;              // laid over Buffer
  const TPictureView* Current = nullptr;  // the picture last copied into Bitmap
  SwsContextPtr ToRGBContext;           // source format → RGBFormat
  SwsContextPtr FromRGBContext;         // RGBFormat → YUV 4:2:0 (hook only)
};

std::unique_ptr<BitmapConverter> NewBitmapConverter();
// Frees the buffer and the contexts and restores the defaults; the bitmap
// handed out stays (its next use resizes it).
void ResetConverter(BitmapConverter& converter);


// Converts Frame (its own size and format; SourceFormat when the frame
// names none) to a Width x Height bitmap. False when no conversion context
// can be made. The bitmap takes that size when it has another one.
bool HookToBitmap(BitmapConverter& converter, const AVFrame* frame, AVPixelFormat sourceFormat, int width,
                  int height);
// The same for a Width x Height picture; a picture already in RGBFormat is
// copied as it is.
bool PictureToBitmap(BitmapConverter& converter, const TPictureView& picture, AVPixelFormat sourceFormat, int width,
                     int height);

// Picture time in seconds → microseconds from the file's start, rounded to
// the nearest (ties to even).
std::int64_t PictureTimeUs(double ptsSeconds, std::int64_t startTimeUs);

}  // namespace kst
