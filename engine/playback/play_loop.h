// The play thread's loop for one open file: it sleeps on the file's event
// queue until its next refresh is due or an event comes (the refresh,
// redraws, the host's resize and expose, the end of playback).
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// Runs until a quit event (PostQuitEvent, or SDL's own quit of its window);
// then the caller closes the file.
void RunPlayLoop(PlaybackState& state);

// Any thread: asks the play thread to resize the surface / redraw it because
// the host window changed.
void PostHostResize(PlaybackState& state, int width, int height);
void PostHostExpose(PlaybackState& state);

// Play thread, before SDL shuts down: the surface goes.
void CloseSurface(PlaybackState& state);

}  // namespace kst
