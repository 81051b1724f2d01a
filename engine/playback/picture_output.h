// IPictureOutput: where the presenter puts what is on screen. The presenter
// decides what is drawn when (timing, subtitles, the waveform's place); the
// output only draws it. Two outputs: SDL's window, renderer and texture
// (sdl_picture_output.h), and the host's own drawing (host_picture_output.h),
// which hands each picture over as a TVideoFrame and makes no window at all.
//
// Threads: the play thread only; TakePicture under the picture lock, every
// other call outside it.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
}

#include "engine/playback/overlay.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/waveform.h"

namespace kst {

struct TVideoSurface;

// What the presenter knows of the picture on screen besides its pixels.
struct TPictureFacts {
  AVRational Sar{1, 1};  // the pixels' shape as drawn (stream, else codec, else 1:1)
  float Aspect = 1.0f;   // the display aspect ratio the picture is drawn at
  std::int64_t PtsUs = -1;  // from the file's start
};

class IPictureOutput {
 public:
  virtual ~IPictureOutput() = default;

  // The surface exists (made by Open).
  virtual bool Opened() const = 0;
  // Makes the surface at Width x Height in the host's window (0: one of its
  // own); false when it cannot be made.
  virtual bool Open(TWindowHandle hostWindow, int width, int height) = 0;
  // Why the surface's size is now Width x Height: it was (re)opened (a
  // window of SDL's own takes the size, a host's keeps its own), the host
  // resized it (the window takes the size), or SDL's own window was resized
  // (nothing to apply).
  enum class TResize { Opened, ByHost, ByWindow };
  virtual void SetSize(int width, int height, TResize cause) = 0;
  // Something can be drawn now.
  virtual bool CanDraw() const = 0;
  // Before the first picture of this size is due: what drawing it needs is
  // made now (a texture), so that it costs nothing when it is due.
  virtual void Prepare(int width, int height) = 0;
  // Under the picture lock, after its subtitle was blended: takes what it
  // needs of the picture on screen (pixels not taken yet: Changed). False
  // when nothing can be shown.
  virtual bool TakePicture(TOverlay& shown, const TPictureFacts& facts) = 0;
  // After the lock: shows what TakePicture took, fitted into the Width x
  // Height surface at Aspect.
  virtual void ShowPicture(float aspect, int width, int height) = 0;
  // Draws Channels bands of the waveform from sample Start across the
  // Width x Height surface, and shows it.
  virtual void ShowWaveform(const TWaveform& waveform, int start, int channels, int width, int height) = 0;
  // Before SDL shuts down: the surface goes.
  virtual void Close() = 0;
  // SDL's surface (null for other outputs, or before Open).
  virtual const TVideoSurface* Surface() const { return nullptr; }
};

// The output the options ask for: the host's (voHost) or SDL's.
std::unique_ptr<IPictureOutput> MakePictureOutput(IPlaybackHost& host, const TPlaybackOptions& options);

}  // namespace kst
