// Drawing on the play thread: the picture fitted into the surface with its
// aspect ratio, or the audio waveform; and opening the video surface.
#pragma once

#include "engine/playback/playback_state.h"

namespace kst {

struct TDisplayRect {
  int X = 0, Y = 0, W = 0, H = 0;
};

// The picture's place in a Width x Height surface for a display aspect
// ratio (sample aspect × width / height, single precision as drawn).
TDisplayRect FitPicture(float aspect, int surfaceWidth, int surfaceHeight);
// Display aspect ratio of a video stream: stream SAR, else codec SAR, else 1.
float PictureAspect(AVRational streamSar, AVRational codecSar, int width, int height);

void VideoDisplay(PlaybackState& state);
void DisplayPicture(PlaybackState& state);
void DisplayWaveform(PlaybackState& state);
// The waveform's start sample (rising zero crossing near the sound heard).
int WaveformStart(const PlaybackState& state, std::int64_t nowUs, int channels, int sampleRate);
int OpenVideoSurface(PlaybackState& state);
// Opens the surface if needed and makes its texture for the queued picture
// (before any is queued, at the stream's size), before that picture is due.
void PrepareVideoSurface(PlaybackState& state);

}  // namespace kst
