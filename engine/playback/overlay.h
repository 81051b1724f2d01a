// The picture types of the video path: the overlay each decoded picture is
// converted into, and a plane view of it in the library's order.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/util/av_owners.h"

namespace kst {

// The "overlay": a CPU-side YV12 picture (planes Y, V, U). The video decoder
// writes its own back overlay and publishes it by swapping it into the
// picture slot under PictureMutex; the play thread uploads the slot's overlay
// to a streaming texture under that mutex.
struct TOverlay {
  int Width = 0;
  int Height = 0;
  std::uint8_t* Pixels[3] = {};  // Y, V, U
  int Pitches[3] = {};
  AVMemoryPtr<std::uint8_t> Buffer;
  // Set when the pixels changed since the last upload.
  bool Changed = false;
};

// Allocates a YV12 overlay of the given size; null when memory runs out.
std::unique_ptr<TOverlay> CreateOverlay(int width, int height);

// The overlay's planes in the library's planar YUV 4:2:0 order (Y, U, V).
struct TPictureView {
  std::uint8_t* Data[4] = {};
  int Linesize[4] = {};
};
TPictureView OverlayAsPicture(TOverlay& overlay);

}  // namespace kst
