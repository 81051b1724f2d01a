// TSdlPictureOutput: the pictures drawn by SDL into the host's X11 window or
// a window of SDL's own, through a renderer and a streaming YV12 texture
// (video_display.h draws). Made, used and destroyed on the play thread.
#pragma once

#include <memory>

#include "engine/playback/picture_output.h"
#include "engine/playback/video_surface.h"

namespace kst {

class TSdlPictureOutput final : public IPictureOutput {
 public:
  bool Opened() const override { return surface_ != nullptr; }
  bool Open(TWindowHandle hostWindow, int width, int height) override;
  void SetSize(int width, int height, TResize cause) override;
  bool CanDraw() const override { return surface_ && surface_->Renderer; }
  void Prepare(int width, int height) override;
  bool TakePicture(TOverlay& shown, const TPictureFacts& facts) override;
  void ShowPicture(float aspect, int width, int height) override;
  void ShowWaveform(const TWaveform& waveform, int start, int channels, int width, int height) override;
  void Close() override { surface_.reset(); }
  const TVideoSurface* Surface() const override { return surface_.get(); }

 private:
  // The window, renderer and texture; null until the first drawing needs them.
  std::unique_ptr<TVideoSurface> surface_;
};

}  // namespace kst
