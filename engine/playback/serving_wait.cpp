/*
 * Moves a blocking call off the main thread, whose serving loop ends on a flag the helper sets.
 */
#include "engine/playback/serving_wait.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "engine/util/main_thread.h"

namespace kst {

void WaitServingMainThread(const std::function<void()>& blockingCall) {
  if (!IsMainThread()) {
    blockingCall();
    return;
  }
  std::atomic<bool> done{false};
  std::thread helper;
  try {
    helper = std::thread([&] {
      blockingCall();
      done.store(true, std::memory_order_release);
      NotifyMainThread();
    });
  } catch (const std::system_error&) {
    blockingCall();  // no thread to spare: wait without serving
    return;
  }
  ServeUntil([&] { return done.load(std::memory_order_acquire); });
  // The flag is set before the helper has ended, and destroying a joinable std::thread terminates
  // the program.
  helper.join();
}

}  // namespace kst
