// Drawing on the play thread: the window, renderer and texture; the picture
// fitted into the surface with its aspect ratio; the audio waveform. Helpers
// of the presenter, which decides what is drawn when.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
}

#include "engine/playback/overlay.h"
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

}  // namespace kst
