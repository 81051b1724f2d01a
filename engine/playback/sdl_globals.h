#pragma once
// SDL 2 keeps its hints in a list without a lock of its own: SDL_Init,
// SDL_Quit, SDL_SetHint and creating or destroying a window or renderer
// write it, while SDL_CreateThread and SDL_OpenAudioDevice read it. The
// engine makes those calls from several threads, so each one runs under
// this single process-wide lock. Hold it only around the SDL call itself,
// never across a wait on another thread.
#include <mutex>

#include "engine/binding/sdl_stubs.h"

namespace kst {

std::mutex& SdlGlobalsMutex();

// SDL_CreateThread under the lock.
SDL_Thread* CreateSdlThread(SDL_ThreadFunction fn, const char* name, void* data);

// SDL (timer, audio, video) started on the caller, under the lock, with the
// engine's hints (SDL_Quit clears them); false with SDL's error pending.
bool StartSdl();

// True while SDL's video is started.
bool SdlVideoRunning();

// SDL_Quit under the lock (it clears the hints).
void QuitSdl();

}  // namespace kst
