/*
 * Passes events to the play thread in push order through a locked deque. Wait sleeps on the
 * condition or, with sdlWait_ set, in SDL's queue, where quit and window events become play events
 * and others only cause another look at the deque.
 */
#include "engine/playback/play_events.h"

#include <cstring>

namespace kst {

namespace {
// The SDL event that only wakes a play thread sleeping in SDL's queue.
constexpr Uint32 kWakeEvent = SDL_USEREVENT + 1;
}  // namespace

void TPlayEvents::Push(const TPlayEvent& event) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }
  pushed_.notify_one();
  if (sdlWait_) {
    SDL_Event wake{};
    wake.type = kWakeEvent;
    // Pushed after the deque entry, so the woken thread finds it there; the SDL event itself
    // carries nothing.
    sdl::SDL_PushEvent(&wake);
  }
}

bool TPlayEvents::TakeQueued(TPlayEvent& event) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  event = queue_.front();
  queue_.pop_front();
  return true;
}

bool TPlayEvents::Wait(TPlayEvent& event, std::optional<TPlayClock::time_point> deadline) {
  if (sdlWait_) return WaitSdl(event, deadline);
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !queue_.empty(); };
  if (deadline) {
    // The predicate has the last word: an event queued by the deadline still returns true.
    if (!pushed_.wait_until(lock, *deadline, ready)) return false;
  } else {
    pushed_.wait(lock, ready);
  }
  event = queue_.front();
  queue_.pop_front();
  return true;
}

bool TPlayEvents::WaitSdl(TPlayEvent& event, std::optional<TPlayClock::time_point> deadline) {
  for (;;) {
    if (TakeQueued(event)) return true;
    int timeoutMs = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left waits 1 ms, where rounding down would give 0 and report the
      // deadline early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - TPlayClock::now()).count();
      if (left <= 0) return false;
      timeoutMs = static_cast<int>(left);
    }
    SDL_Event got{};
    if (!sdl::SDL_WaitEventTimeout(&got, timeoutMs)) continue;  // timed out: the deadline decides
    if (got.type == SDL_QUIT) {
      event = TPlayEvent{TPlayEventKind::Quit};
      return true;
    }
    if (got.type == SDL_WINDOWEVENT) {
      event = TPlayEvent{TPlayEventKind::SdlWindow};
      event.Window = got.window;
      return true;
    }
  }
}

bool HeadlessVideoDriver() {
  const char* driver = sdl::SDL_GetCurrentVideoDriver();
  // No current driver counts as headless too.
  return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

}  // namespace kst
