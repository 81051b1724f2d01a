// TPlayEvents: what other threads ask of the play thread (quit, the host
// window's resize and expose, a wake-up when a picture is queued or pause
// ends), queued per open file. The play thread sleeps on it until an event
// comes or its next refresh is due: nothing polls.
//
// With a window of SDL's own on a real video driver, SDL's queue also
// carries that window's resize, expose and close; the play thread then
// sleeps in SDL_WaitEventTimeout, and every push also pushes an SDL event
// to wake it. Everywhere else (a host's window, the headless drivers) it
// sleeps on a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/binding/sdl_stubs.h"

namespace kst {

enum class TPlayEventKind {
  Quit,        // Stop, a failed open, SDL's own quit
  HostResize,  // the host window changed size (Width x Height)
  HostExpose,  // the host window needs a redraw
  Wake,        // something to show: refresh now unless one is already due
  SdlWindow,   // a window event of SDL's own window (Window)
};

struct TPlayEvent {
  TPlayEventKind Kind = TPlayEventKind::Wake;
  int Width = 0;
  int Height = 0;
  SDL_WindowEvent Window{};
};

using TPlayClock = std::chrono::steady_clock;

class TPlayEvents {
 public:
  // SdlWait: the play thread sleeps in SDL's queue (see above). Fixed at open.
  void SetSdlWait(bool sdlWait) { sdlWait_ = sdlWait; }
  bool SdlWait() const { return sdlWait_; }

  // Any thread.
  void Push(const TPlayEvent& event);
  // Play thread: the next event; false when Deadline came first (none:
  // waits for an event however long it takes).
  bool Wait(TPlayEvent& event, std::optional<TPlayClock::time_point> deadline);

 private:
  bool TakeQueued(TPlayEvent& event);
  bool WaitSdl(TPlayEvent& event, std::optional<TPlayClock::time_point> deadline);

  bool sdlWait_ = false;
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<TPlayEvent> queue_;  // guarded by mutex_
};

// True when SDL's current video driver cannot wake a waiting thread with a
// pushed event (the headless drivers poll instead).
bool HeadlessVideoDriver();

}  // namespace kst
