// Runs on the caller's thread (normally the user-interface thread) while the
// engine plays. The picture lock is held during the copy: the decoder queues
// its next picture under it, and the play thread blends and uploads under
// it. Neither holds it while waiting for another thread, so the snapshot
// never waits for long.
#include "engine/playback/snapshot.h"

#include "engine/playback/bitmap_converter.h"
#include "engine/playback/video_decoder.h"

namespace kst {

TBitmap& SnapshotPicture(TVideoDecoder* video, std::int64_t startUs, BitmapConverter& converter, std::int64_t& APTS) {
  if (!converter.Bitmap) converter.Bitmap = std::make_unique<TBitmap>();
  TBitmap& bitmap = *converter.Bitmap;
  // Only what the decoder publishes: a close may be freeing the decoder and
  // the input while this runs.
  const bool playing = video && video->Stream() != nullptr;
  {
    std::lock_guard canvas(bitmap.Canvas());
    if (playing)  // black until a picture is copied in
      bitmap.SetSize(video->FrameWidth(), video->FrameHeight());
    else
      bitmap.SetSize(0, 0);
  }
  if (!playing) {
    APTS = -1;
    return bitmap;
  }
  video->Pictures().WithShown([&](TOverlay* shown, double shownPts) {
    APTS = PictureTimeUs(shownPts, startUs);
    if (!shown) return;
    // The overlay's own size: after a size change within the file the
    // decoder may already report the next one.
    if (!PictureToBitmap(converter, OverlayAsPicture(*shown), AV_PIX_FMT_YUV420P, shown->Width, shown->Height)) {
      std::lock_guard canvas(bitmap.Canvas());
      bitmap.SetSize(0, 0);
    }
  });
  return bitmap;
}

}  // namespace kst
