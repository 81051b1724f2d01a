// The play thread's loop over SDL's event queue for one open file: the
// refresh, redraws, the host's resize and expose, and the end of playback.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// Runs until QuitEvent or SDL's own quit; then the caller closes the file.
void RunPlayLoop(PlaybackState& state);

// Any thread: asks the play thread to end (PostQuitEvent), or to resize
// the surface / redraw it because the host window changed. Not after the
// play loop has ended: SDL may be shutting down.
void PostHostResize(PlaybackState& state, int width, int height);
void PostHostExpose(PlaybackState& state);

// Play thread, before SDL shuts down: the surface goes.
void CloseSurface(PlaybackState& state);

}  // namespace kst
