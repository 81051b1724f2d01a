// What the window's frame hook draws on every picture: the time stamp at the
// top left and the application icon at the bottom right.
#pragma once

#include <cstdint>

#include <QImage>

#include "kestrune/bitmap.h"

namespace kst {

// Runs on the video decoding thread with the canvas already locked: touches
// only Bitmap and reads Icon (images, fonts and QPainter on a QImage are
// usable off the user-interface thread).
void StampFrame(TBitmap& bitmap, std::int64_t pts, const QImage& icon);

}  // namespace kst
