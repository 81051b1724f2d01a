#include "engine/playback/audio_output.h"
// Placeholder until audio output lands.
namespace kst {
void AudioCallback(void*, Uint8*, int) {}
int DecodeAudioFrame(PlaybackState&) { return -1; }
void UpdateWaveform(PlaybackState&, const std::int16_t*, int) {}
int PendingAudioBytes(const PlaybackState&) { return 0; }
}  // namespace kst
