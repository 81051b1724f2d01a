/*
 * Draws pictures and waveforms through one surface, which Open creates and the drawing calls hand
 * on to the functions of video_display.h. Without a renderer those calls draw nothing, and
 * TakePicture returns false. MakePictureOutput chooses between this output and the one that leaves
 * the drawing to the host.
 */
#include "engine/playback/sdl_picture_output.h"

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/host_picture_output.h"
#include "engine/playback/video_display.h"

namespace kst {

bool TSdlPictureOutput::Open(TWindowHandle hostWindow, int width, int height) {
  surface_ = CreateSurface(hostWindow, width, height);
  return surface_ != nullptr;
}

// Works only after a successful Open. On a foreign window Opened just records the size, say 640 x
// 480, while ByHost also resizes the window.
void TSdlPictureOutput::SetSize(int width, int height, TResize cause) {
  TVideoSurface* surface = surface_.get();
  if (!surface) return;
  // A host's window keeps the host's size; it changes only on the host's resize.
  if (cause == TResize::Opened && !surface->Foreign) sdl::SDL_SetWindowSize(surface->Window, width, height);
  if (cause == TResize::ByHost && surface->Window) {
    // A foreign window must be made resizable first, or SDL moves and pins it.
    if (surface->Foreign && !surface->ResizableSet) {
      sdl::SDL_SetWindowResizable(surface->Window, SDL_TRUE);
      surface->ResizableSet = true;
    }
    sdl::SDL_SetWindowSize(surface->Window, width, height);
  }
  surface->Width = width;
  surface->Height = height;
}

void TSdlPictureOutput::Prepare(int width, int height) {
  bool ok = true;
  // A zero or negative size makes no texture.
  if (CanDraw() && width > 0 && height > 0) EnsureTexture(*surface_, width, height, ok);
}

bool TSdlPictureOutput::TakePicture(TOverlay& shown, const TPictureFacts&) {
  return CanDraw() && UploadPicture(*surface_, shown);
}

void TSdlPictureOutput::ShowPicture(float aspect, int width, int height) {
  if (CanDraw()) PresentPicture(*surface_, aspect, width, height);
}

void TSdlPictureOutput::ShowWaveform(const TWaveform& waveform, int start, int channels, int width, int height) {
  if (CanDraw()) DrawWaveform(*surface_, waveform, start, channels, width, height);
}

std::unique_ptr<IPictureOutput> MakePictureOutput(IPlaybackHost& host, const TPlaybackOptions& options) {
  // Any value but voHost gets the SDL output, which has no surface yet: Opened stays false until
  // Open succeeds.
  if (options.VideoOutput == voHost) return std::make_unique<THostPictureOutput>(host);
  return std::make_unique<TSdlPictureOutput>();
}

}  // namespace kst
