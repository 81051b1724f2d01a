// The snapshot: the picture on screen as a 24-bit bitmap, with its time.
#pragma once

#include <cstdint>

#include "kestrune/bitmap.h"

namespace kst {

class TVideoDecoder;
struct BitmapConverter;

// The picture Video shows now (null: no file), converted into the
// converter's bitmap, which its next call reuses. StartUs: the file's
// start, from which APTS counts. Without a file or without video: 0 x 0 and
// APTS = -1; before the first picture, black at the stream's size.
TBitmap& SnapshotPicture(TVideoDecoder* video, std::int64_t startUs, BitmapConverter& converter, std::int64_t& APTS);

}  // namespace kst
