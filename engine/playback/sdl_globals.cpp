#include "engine/playback/sdl_globals.h"

namespace kst {

namespace {
// Users of SDL; guarded by SdlGlobalsMutex.
int gSdlUsers = 0;

void QuitSdlLocked() {
  // The timer thread goes first, while the event queue still exists:
  // SDL_Quit shuts the events down with video and audio and only then joins
  // the timer thread.
  sdl::SDL_QuitSubSystem(SDL_INIT_TIMER);
  sdl::SDL_Quit();
}
}  // namespace

std::mutex& SdlGlobalsMutex() {
  static std::mutex mutex;
  return mutex;
}

SDL_Thread* CreateSdlThread(SDL_ThreadFunction fn, const char* name, void* data) {
  std::lock_guard lock(SdlGlobalsMutex());
  return sdl::SDL_CreateThread(fn, name, data);
}

// What a user needs of SDL besides the timer: video brings events with it.
Uint32 SubsystemsOf(bool video) { return video ? SDL_INIT_VIDEO : SDL_INIT_EVENTS; }

bool AcquireSdl(std::string& error, bool video) {
  std::lock_guard lock(SdlGlobalsMutex());
  if (gSdlUsers > 0) {
    // SDL counts its subsystems' users: each user takes what it needs, and
    // the video one that started SDL need not be the last to go.
    if (sdl::SDL_InitSubSystem(SubsystemsOf(video)) != 0) {
      error = sdl::SDL_GetError();
      return false;
    }
    ++gSdlUsers;
    return true;
  }
  // SDL_Quit clears hints, so this is set before every start.
  sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Audio starts when a stream asks for the device (audio_output.cpp):
  // a machine without sound still plays pictures.
  if (sdl::SDL_Init(SDL_INIT_TIMER | SubsystemsOf(video)) != 0) {
    error = sdl::SDL_GetError();  // before SDL_Quit clears it
    // Whatever SDL_Init left half started goes, so the next start is clean.
    QuitSdlLocked();
    return false;
  }
  gSdlUsers = 1;
  return true;
}

void ReleaseSdl(bool video) {
  std::lock_guard lock(SdlGlobalsMutex());
  if (gSdlUsers == 0) return;
  if (--gSdlUsers > 0) {
    sdl::SDL_QuitSubSystem(SubsystemsOf(video));
    return;
  }
  QuitSdlLocked();
}

bool SdlVideoRunning() { return sdl::SDL_WasInit && sdl::SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace kst
