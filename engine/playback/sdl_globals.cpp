#include "engine/playback/sdl_globals.h"

namespace kst {

std::mutex& SdlGlobalsMutex() {
  static std::mutex mutex;
  return mutex;
}

SDL_Thread* CreateSdlThread(SDL_ThreadFunction fn, const char* name, void* data) {
  std::lock_guard lock(SdlGlobalsMutex());
  return sdl::SDL_CreateThread(fn, name, data);
}

void QuitSdl() {
  std::lock_guard lock(SdlGlobalsMutex());
  sdl::SDL_Quit();
}

}  // namespace kst
