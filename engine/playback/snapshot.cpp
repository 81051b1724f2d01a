// Runs on the caller's thread (normally the user-interface thread) while the
// engine plays. PictureMutex is held during the copy: the decoder swaps its
// next picture into the slot under it, and the play thread blends and
// uploads under it. Neither holds it while waiting for another thread, so
// the snapshot never waits for long.
#include "engine/playback/snapshot.h"

#include "engine/playback/bitmap_converter.h"
#include "engine/playback/playback_state.h"

namespace kst {

TBitmap& SnapshotPicture(PlaybackState* state, BitmapConverter& converter, std::int64_t& APTS) {
  if (!converter.Bitmap) converter.Bitmap = std::make_unique<TBitmap>();
  TBitmap& bitmap = *converter.Bitmap;
  // Only words the stream components publish: a close may be freeing the
  // decoder and the input while this runs.
  const bool video = state && state->Video.StreamIndex.load() >= 0;
  {
    std::lock_guard canvas(bitmap.Canvas());
    if (video)  // black until a picture is copied in
      bitmap.SetSize(state->Video.FrameWidth.load(), state->Video.FrameHeight.load());
    else
      bitmap.SetSize(0, 0);
  }
  if (!video) {
    APTS = -1;
    return bitmap;
  }

  // With one slot, the picture on screen is always the first's.
  static_assert(kPictureQueueSize == 1);
  PictureSlot& slot = state->Video.Pictures[0];
  std::lock_guard pictures(state->Video.PictureMutex);
  APTS = PictureTimeUs(slot.ShownPts, state->StartTime);
  if (!slot.Shown) return bitmap;
  TOverlay& overlay = *slot.Shown;
  // The overlay's own size: after a size change within the file the decoder
  // may already report the next one.
  if (!PictureToBitmap(converter, OverlayAsPicture(overlay), AV_PIX_FMT_YUV420P, overlay.Width, overlay.Height)) {
    std::lock_guard canvas(bitmap.Canvas());
    bitmap.SetSize(0, 0);
  }
  return bitmap;
}

}  // namespace kst
