#include "engine/playback/subtitle_ring.h"

#include <algorithm>

#include "engine/binding/avcodec_stubs.h"
#include "engine/playback/overlay.h"
#include "engine/playback/subtitle_blend.h"

namespace kst {

void TSubtitleSlot::Free() {
  if ((Subtitle.num_rects > 0 || Subtitle.rects) && ff::avsubtitle_free) ff::avsubtitle_free(&Subtitle);
}

TSubtitleSlot* TSubtitleRing::WaitForRoom() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return count_.load() < kSize || aborted_; });
  if (aborted_) return nullptr;
  return &slots_[static_cast<std::size_t>(writeIndex_)];
}

void TSubtitleRing::Publish() {
  writeIndex_ = Next(writeIndex_);
  std::lock_guard lock(mutex_);
  count_.fetch_add(1);  // no signal: each refresh looks at the ring
}

void TSubtitleRing::Abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  room_.notify_all();
}

void TSubtitleRing::Restart() {
  std::lock_guard lock(mutex_);
  aborted_ = false;
}

void TSubtitleRing::DropQueued() {
  std::lock_guard lock(mutex_);
  dropCount_ = std::max(dropCount_, count_.load());
}

void TSubtitleRing::Expire(double now) {
  {
    std::lock_guard lock(mutex_);
    if (dropCount_ > 0) {
      while (dropCount_ > 0 && count_.load() > 0) {
        slots_[static_cast<std::size_t>(readIndex_)].Free();
        readIndex_ = Next(readIndex_);
        count_.fetch_sub(1);
        --dropCount_;
      }
      dropCount_ = 0;
      room_.notify_all();
      return;
    }
  }
  const int count = count_.load();
  if (count <= 0) return;
  TSubtitleSlot& head = slots_[static_cast<std::size_t>(readIndex_)];
  const TSubtitleSlot* next = count > 1 ? &slots_[static_cast<std::size_t>(Next(readIndex_))] : nullptr;
  if (now > head.EndSeconds() || (next && now > next->StartSeconds())) {
    head.Free();
    readIndex_ = Next(readIndex_);
    std::lock_guard lock(mutex_);
    count_.fetch_sub(1);
    room_.notify_one();
  }
}

const TSubtitleSlot* TSubtitleRing::Head() {
  if (count_.load() <= 0) return nullptr;
  // The ring still holds a closed stream's subtitles until the next expiry
  // empties it; they are not drawn any more.
  std::lock_guard lock(mutex_);
  if (dropCount_ > 0) return nullptr;
  return &slots_[static_cast<std::size_t>(readIndex_)];
}

void BlendDueSubtitle(const TSubtitleSlot& subtitle, TOverlay& overlay, double pictureSeconds) {
  // Blending works in place, so it is done once per decoded picture: pixels
  // already uploaded (Changed clear) carry their subtitle, and a redraw of
  // the same picture must not blend it onto itself again.
  if (!overlay.Changed) return;
  if (pictureSeconds < subtitle.StartSeconds()) return;
  // A picture borrowed from the decoder is copied before it is written.
  MakePixelsWritable(overlay);
  const TPictureView view = OverlayAsPicture(overlay);
  for (unsigned i = 0; i < subtitle.Subtitle.num_rects; ++i)
    BlendSubtitleRect(view, *subtitle.Subtitle.rects[i], overlay.Width, overlay.Height);
  overlay.Changed = true;
}

}  // namespace kst
