// Stream components: a stream's decoder, its packet queue and its consumer
// (audio device, video decoder thread, subtitle decoder thread).
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

// 0, or -1 with the reason logged (and kept as the host's last error when
// SetLastError).
int OpenStreamComponent(PlaybackState& state, int index, bool setLastError = false);
void CloseStreamComponent(PlaybackState& state, int index);
// Kind: AVMEDIA_TYPE_VIDEO (0), AVMEDIA_TYPE_AUDIO (1), AVMEDIA_TYPE_SUBTITLE (3);
// index -1 closes the subtitle stream. False when refused or when the new
// stream could not be opened (logged, and kept as the host's last error).
bool SwitchStream(PlaybackState& state, int kind, int index);
// After a subtitle stream was switched on: the packets read ahead before the
// switch passed it by, so the input is read again from the position on
// screen (a precise seek there), and the subtitle due now shows at once.
// Nothing on an input that cannot seek.
void RereadForSubtitles(PlaybackState& state);

}  // namespace kst
