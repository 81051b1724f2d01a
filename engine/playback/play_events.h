#pragma once
// The play thread's event queue. SDL_WaitEvent blocks properly only where
// the video driver can wait for its own events (X11, Wayland); with the
// dummy and offscreen drivers of headless playback SDL polls the queue
// every millisecond instead. There every event the play thread acts on is
// one the engine pushes itself, so each push also signals a condition that
// the wait sleeps on.
#include "engine/binding/sdl_stubs.h"

namespace kst {

// The engine's own events, all for the play thread.
inline constexpr Uint32 AllocPictureEvent = SDL_USEREVENT + 0;  // video decoder
inline constexpr Uint32 RefreshEvent = SDL_USEREVENT + 1;       // refresh timer
inline constexpr Uint32 QuitEvent = SDL_USEREVENT + 2;          // Stop, a failed open
inline constexpr Uint32 HostResizeEvent = SDL_USEREVENT + 3;    // host window resized (data1, data2: w, h)
inline constexpr Uint32 HostExposeEvent = SDL_USEREVENT + 4;    // host window needs a redraw

// SDL_PushEvent, then wakes a waiting WaitPlayEvent.
void PushPlayEvent(SDL_Event& event);

// Chooses the kind of wait for the video driver SDL has just started.
void ChooseEventWait();

// Like SDL_WaitEvent: true with the next event, false when SDL's queue failed.
bool WaitPlayEvent(SDL_Event& event);

}  // namespace kst
