#include "engine/playback/sdl_globals.h"

#include "engine/playback/play_events.h"

namespace kst {

std::mutex& SdlGlobalsMutex() {
  static std::mutex mutex;
  return mutex;
}

SDL_Thread* CreateSdlThread(SDL_ThreadFunction fn, const char* name, void* data) {
  std::lock_guard lock(SdlGlobalsMutex());
  return sdl::SDL_CreateThread(fn, name, data);
}

bool StartSdl() {
  std::lock_guard lock(SdlGlobalsMutex());
  sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) return false;
  ChooseEventWait();
  return true;
}

bool SdlVideoRunning() { return sdl::SDL_WasInit && sdl::SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void QuitSdl() {
  std::lock_guard lock(SdlGlobalsMutex());
  // The timer thread goes first, while the event queue still exists:
  // SDL_Quit shuts the events down with video and audio and only then joins
  // the timer thread, so a refresh timer firing in between pushed into a
  // freed queue (a hang seen in the Open/Stop stress test).
  sdl::SDL_QuitSubSystem(SDL_INIT_TIMER);
  sdl::SDL_Quit();
}

}  // namespace kst
