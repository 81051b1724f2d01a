// The picture types of the video path: the overlay each decoded picture
// becomes, and a plane view of it in the library's order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/playback/picture_color.h"
#include "engine/util/av_owners.h"

namespace kst {

// Pixel memory a picture handed to the host may share (a host-drawn output
// holds it while the host holds the frame): it is written only while no
// frame holds it. Holders is raised on the play thread when a frame takes it
// and lowered, with release order, on whichever thread lets the frame go.
struct TPixelStore {
  AVMemoryPtr<std::uint8_t> Memory;
  std::size_t Size = 0;
  std::atomic<int> Holders{0};
  bool Held() const { return Holders.load(std::memory_order_acquire) > 0; }
};
using TPixelStorePtr = std::shared_ptr<TPixelStore>;

// Makes Current a store of at least Size bytes that no frame holds: Current
// itself when free, else a free one of Parked (swapped in), else a new one,
// Current then parked (the oldest parked one let go when Parked is full; the
// frame that holds it keeps it). Nothing is allocated while the frames are
// let go before the store comes round again. False when memory runs out.
bool TakeFreeStore(TPixelStorePtr& current, std::vector<TPixelStorePtr>& parked, std::size_t size);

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
  TPixelStorePtr Own;                // own pixels
  std::vector<TPixelStorePtr> Parked;  // own pixels still held by a handed frame
  AVFramePtr Borrowed;               // the decoder's picture the planes point into, when borrowed
  TPictureColor Color;               // the pixels' matrix and range, set with them
  // Set when the pixels changed since the last upload.
  bool Changed = false;
};

// An overlay of the given size using its own pixels; null when memory runs out.
// Own pixels still held by a frame handed to the host are never written:
// pointing at them (UseOwnPixels, MakePixelsWritable) takes free ones first.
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
