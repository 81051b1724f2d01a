// The snapshot: the picture in the picture slot (on screen or about to be)
// as a 24-bit bitmap, with its time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/util/bitmap.h"

namespace kst {

struct PlaybackState;
struct BitmapConverter;

// The body of the component's CurrentPicture, called with the guard of the
// open file's state (null: none) held. The bitmap belongs to Converter and
// is reused by its next call. Without a file or without video: 0 x 0 and
// APTS = -1.
TBitmap& SnapshotPicture(PlaybackState* state, BitmapConverter& converter, std::int64_t& APTS);

}  // namespace kst
