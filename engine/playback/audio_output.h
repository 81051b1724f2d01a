// Audio decoding and output, on SDL's audio thread: the device callback
// decodes on demand, converts to interleaved signed 16-bit, applies volume
// and mute, and feeds the waveform ring.
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

void AudioCallback(void* state, Uint8* buffer, int length);
// Bytes now in OutputBuffer (> 0), or -1 when no data can be given.
int DecodeAudioFrame(PlaybackState& state);
void UpdateWaveform(PlaybackState& state, const std::int16_t* samples, int bytes);
int PendingAudioBytes(const PlaybackState& state);
// Drops the packet being decoded (the device is closed or the queue flushed).
void ResetAudioPacket(PlaybackState& state);

}  // namespace kst
