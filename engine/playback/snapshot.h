// The snapshot: the picture in the picture slot (on screen or about to be)
// as a 24-bit bitmap, with its time.
#pragma once

#include <cstdint>

#include "engine/player/bitmap.h"

namespace kst {

class TCustomPlayer;

// The body of the component's CurrentPicture. The bitmap belongs to the
// component's snapshot converter and is reused by the next call. Without a
// file or without video: 0 x 0 and APTS = -1.
TBitmap& SnapshotPicture(TCustomPlayer& player, std::int64_t& APTS);

}  // namespace kst
