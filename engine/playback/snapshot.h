// The snapshot: the picture in the picture slot (on screen or about to be)
// as a 24-bit bitmap, with its time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/util/bitmap.h"

namespace kst {

struct PlaybackState;
struct BitmapConverter;

// The body of the component's CurrentPicture, called with the guard of the
// open file's state (null: none) held in PlaybackGuard. The bitmap belongs
// to Converter and is reused by its next call. Without a file or without
// video: 0 x 0 and APTS = -1.
//
// While the decoder thread holds the overlay (it may be waiting for this
// thread to take a log message of the frame hook), every lock is released,
// the user-interface thread serves hand-overs meanwhile, and the snapshot
// starts over. Not to be called from an OnHook handler, which runs with the
// overlay locked.
TBitmap& SnapshotPicture(const std::unique_ptr<PlaybackState>& state, BitmapConverter& converter, std::int64_t& APTS,
                         std::unique_lock<std::mutex>& playbackGuard);

}  // namespace kst
