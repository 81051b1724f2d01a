#pragma once
// The play thread's event queue. SDL_WaitEvent blocks properly only where
// the video driver can wait for its own events (X11, Wayland); with the
// dummy and offscreen drivers of headless playback SDL polls the queue
// every millisecond instead. There every event the play thread acts on is
// one the engine pushes itself, so each push also signals a condition that
// the wait sleeps on.
#include "engine/binding/sdl_stubs.h"

namespace kst {

// SDL_PushEvent, then wakes a waiting WaitPlayEvent.
void PushPlayEvent(SDL_Event& event);

// Chooses the kind of wait for the video driver SDL has just started.
void ChooseEventWait();

// Like SDL_WaitEvent: true with the next event, false when SDL's queue failed.
bool WaitPlayEvent(SDL_Event& event);

}  // namespace kst
