/*
 * Starts and joins one SDL thread: Start first joins the thread still held, and Join empties the
 * handle before waiting, so a second Join returns at once.
 */
#include "engine/playback/engine_thread.h"

#include <utility>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"

namespace kst {

bool TEngineThread::Start(SDL_ThreadFunction fn, const char* name, void* data) {
  Join();
  thread_ = CreateSdlThread(fn, name, data);
  return thread_ != nullptr;
}

void TEngineThread::Join() {
  SDL_Thread* thread = std::exchange(thread_, nullptr);
  if (thread) WaitServingMainThread([thread] { sdl::SDL_WaitThread(thread, nullptr); });
}

}  // namespace kst
