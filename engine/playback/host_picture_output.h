// THostPictureOutput: voHost's pictures. Nothing is drawn and no window is
// made: each picture on screen is handed to the host (IPlaybackHost::
// PresentVideoFrame) as a TVideoFrame the host draws itself, and a file
// without pictures hands its waveform drawn into an I420 frame at the
// surface size.
//
// Copies: a picture borrowed from the decoder without a subtitle is handed
// as a reference to the decoder's frame; a picture in the overlay's own
// memory (converted, hooked, or with a subtitle blended in) is handed as
// that memory, which the overlay then leaves alone while the host holds it
// (overlay.h, TPixelStore). Neither copies a pixel. The frames' records come
// from a pool of their own, so handing a picture allocates nothing while
// the host lets its frames go.
#pragma once

#include <memory>
#include <vector>

#include "engine/playback/picture_output.h"

namespace kst {

class TFramePool;

class THostPictureOutput final : public IPictureOutput {
 public:
  explicit THostPictureOutput(IPlaybackHost& host);
  ~THostPictureOutput() override;
  THostPictureOutput(const THostPictureOutput&) = delete;
  THostPictureOutput& operator=(const THostPictureOutput&) = delete;

  bool Opened() const override { return opened_; }
  bool Open(TWindowHandle hostWindow, int width, int height) override;
  void SetSize(int, int, TResize) override {}
  bool CanDraw() const override { return opened_; }
  void Prepare(int, int) override {}
  bool TakePicture(TOverlay& shown, const TPictureFacts& facts) override;
  void ShowPicture(float aspect, int width, int height) override;
  void ShowWaveform(const TWaveform& waveform, int start, int channels, int width, int height) override;
  void Close() override;

 private:
  IPlaybackHost& host_;
  std::shared_ptr<TFramePool> pool_;
  bool opened_ = false;
  TVideoFramePtr taken_;  // by TakePicture, for ShowPicture
  // The waveform's drawing and the ones the host may still hold.
  TPixelStorePtr wave_;
  std::vector<TPixelStorePtr> waveParked_;
};

// The overlay's picture as a frame of its own, its pixels copied (a
// snapshot of what an SDL output shows); null when memory runs out.
TVideoFramePtr CopyPictureFrame(const TOverlay& picture, const TPictureFacts& facts);

}  // namespace kst
