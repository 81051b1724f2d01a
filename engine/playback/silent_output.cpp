#include "engine/playback/silent_output.h"

#include <pthread.h>

#include <system_error>

namespace kst {

bool TSilentOutput::Start(TCallback callback, void* userdata, int bufferBytes, std::chrono::microseconds period) {
  Stop();
  callback_ = callback;
  userdata_ = userdata;
  period_ = period;
  scratch_.assign(static_cast<std::size_t>(bufferBytes), 0);
  stop_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  pthread_setname_np(thread_.native_handle(), "kst-silent");
  return true;
}

void TSilentOutput::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TSilentOutput::Run() {
  using Clock = std::chrono::steady_clock;
  // A device asks for its first buffer as soon as it starts, then for
  // one each period.
  auto due = Clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
    lock.unlock();
    callback_(userdata_, scratch_.data(), static_cast<int>(scratch_.size()));
    lock.lock();
    due += period_;
    // A callback that waited long (for the first packets) does not make up
    // for the lost time with a burst: a device would not either.
    const auto now = Clock::now();
    if (now - due > 4 * period_) due = now;
  }
}

}  // namespace kst
