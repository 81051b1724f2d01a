// Drawing on the play thread: the window, renderer and texture; the picture
// fitted into the surface with its aspect ratio; the audio waveform. Helpers
// of the presenter, which decides what is drawn when.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include "engine/playback/overlay.h"
#include "engine/playback/picture_output.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/video_surface.h"
#include "engine/playback/waveform.h"

namespace kst {

struct TDisplayRect {
  int X = 0, Y = 0, W = 0, H = 0;
};

// The picture's place in a Width x Height surface for a display aspect
// ratio (sample aspect × width / height, single precision as drawn).
TDisplayRect FitPicture(float aspect, int surfaceWidth, int surfaceHeight);
// Display aspect ratio of a video stream: stream SAR, else codec SAR, else 1.
float PictureAspect(AVRational streamSar, AVRational codecSar, int width, int height);
// The sample aspect ratio PictureAspect draws with (1:1 when neither is usable).
AVRational PictureSar(AVRational streamSar, AVRational codecSar);
// What is drawn of the picture on screen: its shape from Stream's
// parameters (null: none) and its time from the file's start. Under the
// picture lock.
TPictureFacts ShownPictureFacts(const AVStream* stream, const TOverlay& shown, double shownPts,
                                std::int64_t startUs);

// Window and renderer: SDL's own resizable window (Host 0), or one made from
// the host's window. Null when either cannot be made.
std::unique_ptr<TVideoSurface> CreateSurface(TWindowHandle host, int width, int height);
// (Re)creates the streaming YV12 texture when the picture size changed.
// True when the texture is new, so it must be filled whatever Changed says;
// Ok: a texture is there.
bool EnsureTexture(TVideoSurface& surface, int width, int height, bool& ok);
// Uploads the picture when it changed since its last upload (or the
// texture is new); false when there is no texture. Under the picture lock.
bool UploadPicture(TVideoSurface& surface, TOverlay& picture);
// Draws the texture fitted into the Width x Height surface, black around it,
// and presents.
void PresentPicture(TVideoSurface& surface, float aspect, int width, int height);

// The waveform's start sample (rising zero crossing near the sound heard):
// PendingBytes not yet given to the device, Width the surface's.
int WaveformStart(const TWaveform& waveform, int pendingBytes, int width, std::int64_t nowUs, int channels,
                  int sampleRate);
// Draws Channels bands of the waveform from Start across the surface, and presents.
void DrawWaveform(TVideoSurface& surface, const TWaveform& waveform, int start, int channels, int width, int height);

// The waveform's drawing on black, as white rectangles: Fn(x, y, w, h) for
// each (w or h may be 0), for Channels bands of the waveform from sample
// Start across a Width x Height surface, then the lines between the bands.
// Every output draws these same shapes.
template <typename Fn>
void ForEachWaveformRect(const TWaveform& waveform, int start, int channels, int width, int height, Fn fn) {
  constexpr int N = kWaveSampleCount;
  // A full-scale sample reaches this share of its channel's band, each way.
  constexpr int kAmplitudeNum = 9;
  constexpr int kAmplitudeDen = 20;
  constexpr int kSampleScaleBits = 15;  // signed 16-bit samples
  const int n = channels;
  if (n <= 0) return;
  const int h = height / n;
  const int h2 = h * kAmplitudeNum / kAmplitudeDen;
  for (int ch = 0; ch < n; ++ch) {
    int i = (start + ch) % N;
    const int y1 = ch * h + h / 2;
    for (int x = 0; x < width; ++x) {
      const int y = (waveform.Sample(i) * h2) >> kSampleScaleBits;
      if (y < 0)
        fn(x, y1 + y, 1, -y);
      else
        fn(x, y1, 1, y);
      i += n;
      if (i >= N) i -= N;
    }
  }
  for (int ch = 1; ch < n; ++ch) fn(0, ch * h, width, 1);
}

}  // namespace kst
