#pragma once
// What SDL makes process-wide, in one owner.
//
// SDL is started once for all users: every open file holds it (AcquireSdl)
// and the last one to let go shuts it down (ReleaseSdl), so two components
// can play in one program and the first one's Stop leaves the second alone.
//
// SDL 2 keeps its hints in a list without a lock of its own: SDL_Init,
// SDL_Quit, SDL_SetHint and creating or destroying a window or renderer
// write it, while SDL_CreateThread and SDL_OpenAudioDevice read it. The
// engine makes those calls from several threads, so each one runs under
// this single lock. Hold it only around the SDL call itself, never across a
// wait on another thread.
#include <mutex>
#include <string>

#include "engine/binding/sdl_stubs.h"

namespace kst {

std::mutex& SdlGlobalsMutex();

// SDL_CreateThread under the lock.
SDL_Thread* CreateSdlThread(SDL_ThreadFunction fn, const char* name, void* data);

// One more user of SDL (timer, audio, events; video when Video); the first
// starts it, on the caller, with the engine's hints. A user without video
// (pictures the host draws itself) never starts SDL's video, which may not
// be able to start where the host runs. False with SDL's error text in
// Error (and no user counted).
bool AcquireSdl(std::string& error, bool video = true);
// One user fewer (with the Video it was acquired with); the last shuts SDL down.
void ReleaseSdl(bool video = true);

// True while SDL's video is started.
bool SdlVideoRunning();

}  // namespace kst
