// The picture types of the video path: the overlay each decoded picture
// becomes, and a plane view of it in the library's order.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/util/av_owners.h"

namespace kst {

// The "overlay": a CPU-side YV12 picture (planes Y, V, U). The video decoder
// fills its own back overlay and publishes it by swapping it into the
// picture queue under its lock; the play thread uploads the queued overlay
// to a streaming texture under that mutex.
//
// A decoded 4:2:0 picture that needs no conversion is not copied: the
// overlay borrows it (holds a reference to the decoder's frame and points
// its planes there). The decoder may still predict later pictures from that
// memory, so a borrowed picture is read only; whoever writes into the pixels
// (a subtitle blend) first calls MakePixelsWritable, which copies it into the
// overlay's own memory unless nothing else holds it.
struct TOverlay {
  int Width = 0;
  int Height = 0;
  std::uint8_t* Pixels[3] = {};  // Y, V, U
  int Pitches[3] = {};
  AVMemoryPtr<std::uint8_t> Buffer;  // own pixels
  AVFramePtr Borrowed;               // the decoder's picture the planes point into, when borrowed
  // Set when the pixels changed since the last upload.
  bool Changed = false;
};

// An overlay of the given size using its own pixels; null when memory runs out.
std::unique_ptr<TOverlay> CreateOverlay(int width, int height);

// Points the planes at the overlay's own memory, giving back a borrowed
// picture, so the decoder can write the next picture into it.
void UseOwnPixels(TOverlay& overlay);

// Borrows Frame (moves its reference in; no pixel is copied) when it can be
// shown as it is: planar 4:2:0 of the overlay's size with forward lines.
// False, Frame untouched, otherwise.
bool BorrowPicture(TOverlay& overlay, AVFrame& frame);

bool IsBorrowed(const TOverlay& overlay);

// Before writing into the pixels: a borrowed picture that the decoder still
// holds is copied into the overlay's own memory and given back (one held by
// the overlay alone is written in place).
void MakePixelsWritable(TOverlay& overlay);

// The overlay's planes in the library's planar YUV 4:2:0 order (Y, U, V).
struct TPictureView {
  std::uint8_t* Data[4] = {};
  int Linesize[4] = {};
};
TPictureView OverlayAsPicture(TOverlay& overlay);

// Copies the planes of a Width x Height 4:2:0 picture (library order Y, U, V)
// into View.
void CopyPlanes(const std::uint8_t* const data[3], const int linesize[3], const TPictureView& view, int width,
                int height);

}  // namespace kst
