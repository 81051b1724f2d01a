#include "engine/playback/overlay.h"

#include <cstddef>

#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {
// Plane starts are kept on this boundary for the scaler's vector code; the
// same slack after the last plane covers its widest store past a line end.
constexpr std::size_t kPlaneAlign = 64;

std::size_t AlignUp(std::size_t n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }
}  // namespace

std::unique_ptr<TOverlay> CreateOverlay(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t cw = (w + 1) / 2;
  const std::size_t ch = (h + 1) / 2;
  const std::size_t ySize = AlignUp(w * h);
  const std::size_t cSize = AlignUp(cw * ch);
  auto overlay = std::make_unique<TOverlay>();
  overlay->Buffer.reset(static_cast<std::uint8_t*>(ff::av_malloc(ySize + 2 * cSize + kPlaneAlign)));
  if (!overlay->Buffer) return nullptr;
  std::uint8_t* base = overlay->Buffer.get();
  overlay->Width = width;
  overlay->Height = height;
  // YV12: luma, then V, then U.
  overlay->Pixels[0] = base;
  overlay->Pixels[1] = base + ySize;
  overlay->Pixels[2] = base + ySize + cSize;
  overlay->Pitches[0] = width;
  overlay->Pitches[1] = static_cast<int>(cw);
  overlay->Pitches[2] = static_cast<int>(cw);
  return overlay;
}

TPictureView OverlayAsPicture(TOverlay& overlay) {
  TPictureView view;
  // The library's planar 4:2:0 order is Y, U, V; the overlay keeps Y, V, U.
  static constexpr int kPlaneOf[3] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    view.Data[i] = overlay.Pixels[kPlaneOf[i]];
    view.Linesize[i] = overlay.Pitches[kPlaneOf[i]];
  }
  return view;
}

}  // namespace kst
