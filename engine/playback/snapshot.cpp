// Runs on the caller's thread (normally the user-interface thread) while the
// engine plays. PictureMutex is held so that the play thread cannot replace
// the slot's overlay during the copy; the overlay's Lock keeps the decoder
// from writing its pixels meanwhile. Nobody takes PictureMutex while holding
// an overlay lock, so the nesting cannot deadlock; the overlay lock itself is
// only tried (see the header).
#include "engine/playback/snapshot.h"

#include <chrono>
#include <thread>

#include "engine/util/main_thread.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/playback_state.h"

namespace kst {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(1);

enum TAttempt { atDone, atOverlayBusy };

// One try with every lock but the overlay's held.
TAttempt TrySnapshot(PlaybackState* state, BitmapConverter& converter, std::int64_t& APTS) {
  if (!converter.Bitmap) converter.Bitmap = std::make_unique<TBitmap>();
  TBitmap& bitmap = *converter.Bitmap;
  const AVCodecContext* video = state && state->VideoStream.load() ? state->VideoCodec.get() : nullptr;
  {
    std::lock_guard canvas(bitmap.Canvas());
    if (video)
      bitmap.SetSize(video->width, video->height);  // black until a picture is copied in
    else
      bitmap.SetSize(0, 0);
  }
  if (!video) {
    APTS = -1;
    return atDone;
  }

  // With one slot, the picture on screen is always in the first.
  static_assert(kPictureQueueSize == 1);
  PictureSlot& slot = state->Pictures[0];
  std::lock_guard pictures(state->PictureMutex);
  if (!slot.Overlay) {
    APTS = PictureTimeUs(slot.Pts, state->StartTime);
    return atDone;
  }
  TOverlay& overlay = *slot.Overlay;
  std::unique_lock overlayLock(overlay.Lock, std::try_to_lock);
  if (!overlayLock) return atOverlayBusy;
  APTS = PictureTimeUs(slot.Pts, state->StartTime);
  // The overlay's own size: after a size change within the file the decoder
  // may already report the next one.
  if (!PictureToBitmap(converter, OverlayAsPicture(overlay), AV_PIX_FMT_YUV420P, overlay.Width, overlay.Height)) {
    std::lock_guard canvas(bitmap.Canvas());
    bitmap.SetSize(0, 0);
  }
  return atDone;
}

}  // namespace

TBitmap& SnapshotPicture(const std::unique_ptr<PlaybackState>& state, BitmapConverter& converter, std::int64_t& APTS,
                         std::unique_lock<std::mutex>& playbackGuard) {
  for (;;) {
    // The state is read anew after every wait: the file may have closed.
    if (TrySnapshot(state.get(), converter, APTS) == atDone) return *converter.Bitmap;
    playbackGuard.unlock();
    if (IsMainThread())
      ServeMainThreadFor(kRetryInterval);
    else
      std::this_thread::sleep_for(kRetryInterval);
    playbackGuard.lock();
  }
}

}  // namespace kst
