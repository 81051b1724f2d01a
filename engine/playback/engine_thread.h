// TEngineThread: one thread of the engine (read, video, subtitle, play),
// joined when its owner lets it go. Made as an SDL thread: SDL frees what it
// keeps per thread (its error text) only for threads of its own.
#pragma once

#include <SDL.h>

namespace kst {

class TEngineThread {
 public:
  TEngineThread() = default;
  ~TEngineThread() { Join(); }
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;
  // Starts Fn(Data) under SDL's global lock; false when no thread could be made.
  bool Start(SDL_ThreadFunction fn, const char* name, void* data);
  // Joining serves hand-overs on the user-interface thread: the thread may
  // be waiting for one.
  void Join();
  bool Running() const { return thread_ != nullptr; }

 private:
  SDL_Thread* thread_ = nullptr;
};

}  // namespace kst
