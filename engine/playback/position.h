// The position report of the play thread: after each refresh the engine
// tells its host where playback stands, and that it has ended.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// Reports the position on screen (the video clock, else the audio clock) to
// the host when it moved by more than the report threshold, and psEnd once
// when the input has ended and the audio and video queues are empty (again
// after a seek). Play thread.
void UpdatePosition(PlaybackState& state);

}  // namespace kst
