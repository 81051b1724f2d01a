// TPlayThread: the one thread that waits on SDL's event queue and runs
// everything on SDL's video side (surface, overlays, refresh, display) and
// the engine's shutdown. Created by Open, ended through QuitEvent.
#pragma once

#include <atomic>
#include <thread>

#include "engine/player/custom_player.h"

namespace kst {

class TPlayThread {
 public:
  explicit TPlayThread(TCustomPlayer& player);  // starts at once
  ~TPlayThread();                                // joins
  TPlayThread(const TPlayThread&) = delete;
  TPlayThread& operator=(const TPlayThread&) = delete;

  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // True when called on the play thread itself (it must never join itself).
  bool IsCurrentThread() const;
  // Joins the thread, serving main-thread hand-overs while waiting.
  void WaitFor();

 private:
  void Execute();

  TCustomPlayer& player_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Runs the player's SDL event loop until QuitEvent or SDL's own quit.
void EventLoop(TCustomPlayer& player);
// SDL started on the caller (timer, audio, video); the host's X11 window id
// (0: SDL's own window) is kept for the play thread to draw into.
bool InitVideoHost(TWindowHandle hostWindow);
// The host window given to the last InitVideoHost (0: none).
TWindowHandle VideoHostWindow();

}  // namespace kst
