// TPlayThread: the one thread that runs the open file's play loop (surface,
// refresh, display) and then closes the engine. Created by Open, ended
// through a quit event; it reports psPlay first and psStop last. When the
// loop ends for the switch to a queued file, that file's loop runs next
// (psPlay again), until one ends for good.
#pragma once

#include <atomic>

#include "engine/playback/engine_thread.h"
#include "engine/playback/playback_engine.h"

namespace kst {

class TPlayerCore;

class TPlayThread {
 public:
  TPlayThread(TPlayerCore& player, TPlaybackEngine& engine);  // starts at once
  ~TPlayThread();                                            // joins
  TPlayThread(const TPlayThread&) = delete;
  TPlayThread& operator=(const TPlayThread&) = delete;

  bool Started() const { return thread_.Running(); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // True when called on the play thread itself (it must never join itself).
  bool IsCurrentThread() const;
  // Joins the thread, serving main-thread hand-overs while waiting.
  void WaitFor();

 private:
  static int Run(void* self);
  void Execute();

  TPlayerCore& player_;
  TPlaybackEngine& engine_;  // the first file's; owned by the player until this thread closes it
  std::atomic<bool> finished_{false};
  // An SDL thread: SDL frees what it keeps per thread (its error text) when
  // one of its own threads ends, not when a foreign one does.
  TEngineThread thread_;
};

}  // namespace kst
