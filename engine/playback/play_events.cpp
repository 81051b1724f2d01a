#include "engine/playback/play_events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kst {

namespace {

std::atomic<bool> gQuietWait{false};
std::mutex gPushMutex;
std::condition_variable gPushed;
bool gPending = false;  // guarded by gPushMutex

// A safety net only: nothing but our own pushes is expected in this mode.
constexpr auto kQuietWaitLimit = std::chrono::milliseconds(100);

}  // namespace

void PushPlayEvent(SDL_Event& event) {
  sdl::SDL_PushEvent(&event);
  if (!gQuietWait.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(gPushMutex);
    gPending = true;
  }
  gPushed.notify_one();
}

void ChooseEventWait() {
  const char* driver = sdl::SDL_GetCurrentVideoDriver();
  gQuietWait.store(!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

bool WaitPlayEvent(SDL_Event& event) {
  if (!gQuietWait.load(std::memory_order_relaxed)) return sdl::SDL_WaitEvent(&event) != 0;
  for (;;) {
    // A push sets gPending after its event is queued: either this poll sees
    // the event, or the wait below sees the flag or the notification.
    const int got = sdl::SDL_PollEvent(&event);
    if (got < 0) return false;
    if (got > 0) return true;
    std::unique_lock lock(gPushMutex);
    if (!gPending) gPushed.wait_for(lock, kQuietWaitLimit, [] { return gPending; });
    gPending = false;
  }
}

}  // namespace kst
