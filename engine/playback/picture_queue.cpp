#include "engine/playback/picture_queue.h"

namespace kst {

TPictureQueue::TPictureQueue() = default;
TPictureQueue::~TPictureQueue() = default;

TOverlay* TPictureQueue::Back(int width, int height) {
  if (!back_ || back_->Width != width || back_->Height != height) back_ = CreateOverlay(width, height);
  return back_.get();
}

bool TPictureQueue::Queue(const TQueuedPicture& info) {
  // Converted while the last picture was still waiting for its time; the
  // slot takes this one once that one is on screen. The picture and its
  // time go in together: a snapshot or a redraw never pairs this picture
  // with the last one's time.
  std::unique_lock lock(mutex_);
  nextReady_.store(true, std::memory_order_relaxed);
  free_.wait(lock, [&] { return count_.load(std::memory_order_relaxed) < 1 || aborted_; });
  nextReady_.store(false, std::memory_order_relaxed);
  if (aborted_) return false;
  queuedOverlay_.swap(back_);
  queued_ = info;
  count_.fetch_add(1, std::memory_order_release);
  return true;
}

void TPictureQueue::Abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  free_.notify_all();
}

void TPictureQueue::Restart() {
  std::lock_guard lock(mutex_);
  aborted_ = false;
}

void TPictureQueue::ShowQueued() {
  std::lock_guard lock(mutex_);
  queuedOverlay_.swap(shown_);
  shownPts_ = queued_.Pts;
}

void TPictureQueue::Free() {
  {
    std::lock_guard lock(mutex_);
    count_.fetch_sub(1, std::memory_order_release);
  }
  // Woken while the lock is still held, the decoder would only block on it
  // again: two more thread switches per picture.
  free_.notify_all();
}

bool TPictureQueue::QueuedSize(int& width, int& height) {
  std::lock_guard lock(mutex_);
  if (!queuedOverlay_) return false;
  width = queuedOverlay_->Width;
  height = queuedOverlay_->Height;
  return true;
}

bool TPictureQueue::PictureSize(int& width, int& height) {
  std::lock_guard lock(mutex_);
  const TOverlay* overlay = shown_ ? shown_.get() : queuedOverlay_.get();
  if (!overlay) return false;
  width = overlay->Width;
  height = overlay->Height;
  return true;
}

void TPictureQueue::ReleasePictures() {
  // Under the lock: a snapshot may be copying the picture right now.
  std::lock_guard lock(mutex_);
  queuedOverlay_.reset();
  shown_.reset();
}

}  // namespace kst
