// TPictureQueue: the decoded pictures between the video decoder and the
// presenter. Three overlays turn round without a copy: the decoder writes
// its Back overlay and swaps it in as the queued picture; the presenter
// swaps the queued picture on screen (Shown) when its time comes and frees
// the slot for the next. One picture is queued at most: the decoder converts
// the next one while the queued one waits for its time.
//
// Threads: the decoder calls Back and Queue; the presenter HasQueued,
// Queued, ShowQueued, Free; anyone WithShown (a redraw, a snapshot). The
// lock guards the overlays' pointers and the pixels of the queued and shown
// pictures; nobody waits for another thread while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/playback/overlay.h"

namespace kst {

// The queued picture's facts, published with it.
struct TQueuedPicture {
  double Pts = 0;  // seconds
  // The seek it was decoded after (the decoder's last flush mark): one from
  // before the latest seek is thrown away rather than wait for a time that
  // may never come.
  int Serial = 0;
  // The first picture after a flush: its pts step from the picture shown
  // before is the seek's jump, not a frame's duration.
  bool AfterFlush = false;
};

class TPictureQueue {
 public:
  TPictureQueue();
  ~TPictureQueue();
  TPictureQueue(const TPictureQueue&) = delete;
  TPictureQueue& operator=(const TPictureQueue&) = delete;

  // The video stream whose pictures come here (null: none); set by the
  // decoder at open and close, read by the presenter for sizes and aspect.
  void SetStream(const AVStream* stream) { stream_.store(stream, std::memory_order_release); }
  const AVStream* Stream() const { return stream_.load(std::memory_order_acquire); }

  // ---- Decoder
  // The decoder's own overlay at this size (made anew on a size change);
  // null when memory runs out.
  TOverlay* Back(int width, int height);
  // Waits until the slot is free, then swaps Back in with Info. False when
  // aborted meanwhile. While it waits, NextReady tells the presenter a
  // picture stands behind the queued one.
  bool Queue(const TQueuedPicture& info);
  // Makes Queue return false at once (the decoder stops); Restart undoes it.
  void Abort();
  void Restart();

  // ---- Presenter
  bool HasQueued() const { return count_.load(std::memory_order_acquire) > 0; }
  // The queued picture's facts; only while HasQueued.
  const TQueuedPicture& Queued() const { return queued_; }
  bool NextReady() const { return nextReady_.load(std::memory_order_relaxed); }
  // The queued picture goes on screen (the shown one becomes the spare).
  void ShowQueued();
  // Frees the slot for the decoder.
  void Free();

  // ---- Any thread, under the lock: Fn(TOverlay* shown, double shownPts);
  // Shown is null before the first picture.
  template <typename Fn>
  auto WithShown(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(shown_.get(), shownPts_);
  }
  // The queued picture's size; false when none is queued.
  bool QueuedSize(int& width, int& height);
  // The shown picture's size, else the queued one's; false when neither.
  bool PictureSize(int& width, int& height);
  // The file closes: the queued and shown pictures go.
  void ReleasePictures();

 private:
  std::atomic<const AVStream*> stream_{nullptr};
  std::mutex mutex_;
  std::condition_variable free_;
  std::unique_ptr<TOverlay> back_;    // the decoder's
  std::unique_ptr<TOverlay> queuedOverlay_;  // under mutex_
  std::unique_ptr<TOverlay> shown_;   // under mutex_
  TQueuedPicture queued_;             // published by count_
  double shownPts_ = 0;               // under mutex_
  std::atomic<int> count_{0};         // written under mutex_
  std::atomic<bool> nextReady_{false};
  bool aborted_ = false;              // under mutex_
};

}  // namespace kst
