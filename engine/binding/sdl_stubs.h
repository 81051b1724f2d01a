// The SDL binding: SDL2's entries, loaded from the library folder with the
// loader's search rule (LoadLibraryFrom), or by the system's search.
#pragma once

#include <string>

#include <SDL.h>

#include "engine/binding/bind_entry.h"

// One missing export fails the whole SDL load, so a name added here raises the oldest SDL2 runtime
// that will load if that function came in a later release.
#define KST_SDL_ENTRIES(X)        \
  X(SDL_Init)                     \
  X(SDL_InitSubSystem)            \
  X(SDL_Quit)                     \
  X(SDL_QuitSubSystem)            \
  X(SDL_WasInit)                  \
  X(SDL_GetError)                 \
  X(SDL_ClearError)               \
  X(SDL_SetHint)                  \
  X(SDL_GetCurrentVideoDriver)    \
  X(SDL_GetTicks)                 \
  X(SDL_Delay)                    \
  X(SDL_AddTimer)                 \
  X(SDL_RemoveTimer)              \
  X(SDL_OpenAudioDevice)          \
  X(SDL_GetCurrentAudioDriver)    \
  X(SDL_PauseAudioDevice)         \
  X(SDL_CloseAudioDevice)         \
  X(SDL_LockAudioDevice)          \
  X(SDL_UnlockAudioDevice)        \
  X(SDL_MixAudioFormat)           \
  X(SDL_WaitEvent)                \
  X(SDL_WaitEventTimeout)         \
  X(SDL_PollEvent)                \
  X(SDL_PushEvent)                \
  X(SDL_FlushEvents)              \
  X(SDL_EventState)               \
  X(SDL_RegisterEvents)           \
  X(SDL_AddEventWatch)            \
  X(SDL_DelEventWatch)            \
  X(SDL_CreateWindow)             \
  X(SDL_CreateWindowFrom)         \
  X(SDL_DestroyWindow)            \
  X(SDL_GetWindowID)              \
  X(SDL_SetWindowSize)            \
  X(SDL_GetWindowSize)            \
  X(SDL_SetWindowResizable)       \
  X(SDL_ShowWindow)               \
  X(SDL_HideWindow)               \
  X(SDL_CreateRenderer)           \
  X(SDL_DestroyRenderer)          \
  X(SDL_GetRendererOutputSize)    \
  X(SDL_SetRenderDrawColor)       \
  X(SDL_RenderClear)              \
  X(SDL_RenderFillRect)           \
  X(SDL_RenderFillRects)          \
  X(SDL_RenderDrawLine)           \
  X(SDL_RenderDrawLines)          \
  X(SDL_RenderDrawPoint)          \
  X(SDL_RenderCopy)               \
  X(SDL_RenderPresent)            \
  X(SDL_RenderReadPixels)         \
  X(SDL_CreateTexture)            \
  X(SDL_DestroyTexture)           \
  X(SDL_UpdateYUVTexture)         \
  X(SDL_UpdateTexture)            \
  X(SDL_CreateMutex)              \
  X(SDL_LockMutex)                \
  X(SDL_UnlockMutex)              \
  X(SDL_DestroyMutex)             \
  X(SDL_CreateCond)               \
  X(SDL_CondSignal)               \
  X(SDL_CondBroadcast)            \
  X(SDL_CondWait)                 \
  X(SDL_CondWaitTimeout)          \
  X(SDL_DestroyCond)              \
  X(SDL_CreateThread)             \
  X(SDL_WaitThread)

namespace sdl {
// The sdl:: prefix selects the bound pointer, while types, constants and macros such as
// SDL_INIT_AUDIO still come from the global header. Each pointer is null before LoadSDL succeeds
// and after UnloadSDL.
KST_SDL_ENTRIES(KST_DECLARE_ENTRY)
}  // namespace sdl

namespace kst {

// SDL's file name: the soname of the SDL2 runtime.
inline constexpr const char* kSDLFileName = "libSDL2-2.0.so.0";

// The folder may be given with or without a closing slash, and an empty one means the system's
// search. Once SDL is loaded, further calls return true at once and ignore the folder. On false
// nothing stays open or bound.
bool LoadSDL(const std::string& folder);
// True only when the module is open and all its entries are bound, so the sdl:: pointers can be
// called.
bool SDLLoaded();
// May be called when nothing is loaded. Code that can run after it has to test a pointer before
// the call, as the TAudioDevice destructor does with SDL_CloseAudioDevice.
void UnloadSDL();
// Holds the latest load or bind failure; a later success does not clear it.
std::string SDLLastError();

}  // namespace kst
