// The snapshot: the picture in the picture slot (on screen or about to be)
// as a 24-bit bitmap, with its time.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/player/bitmap.h"

namespace kst {

class TCustomPlayer;

// The body of the component's CurrentPicture, called with the component's
// Playback guard held in PlaybackGuard. The bitmap belongs to the
// component's snapshot converter and is reused by the next call. Without a
// file or without video: 0 x 0 and APTS = -1.
//
// While the decoder thread holds the overlay (it may be waiting for this
// thread to take a log message of the frame hook), every lock is released,
// the user-interface thread serves hand-overs meanwhile, and the snapshot
// starts over. Not to be called from an OnHook handler, which runs with the
// overlay locked.
TBitmap& SnapshotPicture(TCustomPlayer& player, std::int64_t& APTS, std::unique_lock<std::mutex>& playbackGuard);

}  // namespace kst
