#include "engine/playback/control.h"

#include "engine/util/main_thread.h"

namespace kst {

void TControl::Notify() {
  NotifyEngine();
  NotifyMainThread();
}

void TControl::NotifyEngine() {
  // Taken and let go: a waiter between its check and its sleep sees the change.
  { std::lock_guard lock(mutex_); }
  cond_.notify_all();
}

void TControl::Abort() {
  abort_.store(1);
  Notify();
}

void TControl::SetPaused(bool paused) {
  {
    // Under the lock: the decoders and the read thread check it there.
    std::lock_guard lock(mutex_);
    paused_.store(paused ? 1 : 0, std::memory_order_relaxed);
  }
  Notify();
}

void TControl::RequestSeek(std::int64_t targetUs, bool precise) {
  {
    std::lock_guard lock(mutex_);
    seekTarget_.store(targetUs, std::memory_order_relaxed);
    seekPrecise_.store(precise, std::memory_order_relaxed);
    seekSerial_.fetch_add(1, std::memory_order_relaxed);
    seekRequest_.store(1, std::memory_order_release);
  }
  Notify();
}

TSeekRequest TControl::PendingSeek() {
  std::lock_guard lock(mutex_);
  return TSeekRequest{seekTarget_.load(std::memory_order_relaxed), seekPrecise_.load(std::memory_order_relaxed),
                      seekSerial_.load(std::memory_order_relaxed)};
}

void TControl::SeekCarriedOut(const TSeekRequest& done) {
  {
    std::lock_guard lock(mutex_);
    // A request that came meanwhile stays pending: the next pass takes it.
    if (seekSerial_.load(std::memory_order_relaxed) == done.Serial) seekRequest_.store(0, std::memory_order_release);
  }
  Notify();  // a pause may wait for this one
}

void TControl::RequestStep(bool seekable) {
  stepMaySeek_.store(seekable, std::memory_order_release);
  {
    // Under the lock: the decoders check it there before they sleep.
    std::lock_guard lock(mutex_);
    stepping_.store(true, std::memory_order_release);
    stepWanted_.store(true, std::memory_order_release);
  }
  NotifyEngine();
}

void TControl::SetLoop(std::int64_t aUs, std::int64_t bUs) {
  std::lock_guard lock(loopMutex_);
  loopA_ = aUs;
  loopB_ = bUs;
}

void TControl::ClearLoop() { SetLoop(0, -1); }

bool TControl::Loop(std::int64_t& aUs, std::int64_t& bUs) const {
  std::lock_guard lock(loopMutex_);
  if (loopB_ <= loopA_) return false;
  aUs = loopA_;
  bUs = loopB_;
  return true;
}

void TControl::WaitSeekDone() const {
  // The read thread notifies when it has carried out the seek; it may be
  // handing its seek error to this thread meanwhile.
  ServeUntil([this] { return !SeekRequested() || Aborting(); });
}

}  // namespace kst
