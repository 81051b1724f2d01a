#include "engine/playback/overlay.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {
// Plane starts are kept on this boundary for the scaler's vector code; the
// same slack after the last plane covers its widest store past a line end.
constexpr std::size_t kPlaneAlign = 64;

std::size_t AlignUp(std::size_t n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

// YV12 keeps V before U; the library's order is Y, U, V.
constexpr int kLibraryPlaneOf[3] = {0, 2, 1};

// Own pixels a host may still hold, kept to be taken again once let go: a
// host that keeps the frame on its screen until the next one comes holds one.
constexpr std::size_t kParkedStores = 2;

TPixelStorePtr NewStore(std::size_t size) {
  auto store = std::make_shared<TPixelStore>();
  // Pages of memory never written are not resident: an overlay that only
  // ever borrows costs address space, not memory.
  store->Memory.reset(static_cast<std::uint8_t*>(ff::av_malloc(size)));
  if (!store->Memory) return nullptr;
  store->Size = size;
  return store;
}
}  // namespace

bool TakeFreeStore(TPixelStorePtr& current, std::vector<TPixelStorePtr>& parked, std::size_t size) {
  if (current && !current->Held() && current->Size >= size) return true;
  for (TPixelStorePtr& spare : parked) {
    if (spare && !spare->Held() && spare->Size >= size) {
      // A store too small for this size stays parked in its place.
      if (current && current->Size >= size) {
        spare.swap(current);
      } else {
        current = std::move(spare);
        spare.reset();
      }
      return true;
    }
  }
  TPixelStorePtr fresh = NewStore(size);
  if (!fresh) return false;
  // The one given up is kept while a frame holds it (it comes back free);
  // one not held, or too small, goes.
  if (current && current->Held() && current->Size >= size) {
    auto slot = std::find_if(parked.begin(), parked.end(), [](const TPixelStorePtr& p) { return !p; });
    if (slot != parked.end()) {
      *slot = std::move(current);
    } else if (parked.size() < kParkedStores) {
      parked.push_back(std::move(current));
    } else {
      parked.erase(parked.begin());
      parked.push_back(std::move(current));
    }
  }
  current = std::move(fresh);
  return true;
}

namespace {
// The own memory's planes: luma, then the two chroma planes, each starting
// on the boundary.
struct TPlaneSizes {
  std::size_t ChromaWidth, Luma, Chroma;
};
TPlaneSizes PlaneSizes(int width, int height) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t cw = (w + 1) / 2;
  return {cw, AlignUp(w * h), AlignUp(cw * ((h + 1) / 2))};
}

std::size_t OwnSize(const TPlaneSizes& sizes) { return sizes.Luma + 2 * sizes.Chroma + kPlaneAlign; }

// Points the planes at the overlay's own memory, which no handed frame
// holds. A borrowed picture stays held (and readable) until the caller gives
// it back. Out of memory for a free store, the held one is written.
void PointAtOwnMemory(TOverlay& overlay) {
  const TPlaneSizes sizes = PlaneSizes(overlay.Width, overlay.Height);
  TakeFreeStore(overlay.Own, overlay.Parked, OwnSize(sizes));
  std::uint8_t* base = overlay.Own->Memory.get();
  // YV12: luma, then V, then U.
  overlay.Pixels[0] = base;
  overlay.Pixels[1] = base + sizes.Luma;
  overlay.Pixels[2] = base + sizes.Luma + sizes.Chroma;
  overlay.Pitches[0] = overlay.Width;
  overlay.Pitches[1] = static_cast<int>(sizes.ChromaWidth);
  overlay.Pitches[2] = static_cast<int>(sizes.ChromaWidth);
}
}  // namespace

std::unique_ptr<TOverlay> CreateOverlay(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto overlay = std::make_unique<TOverlay>();
  overlay->Borrowed.reset(ff::av_frame_alloc());
  if (!overlay->Borrowed) return nullptr;
  overlay->Width = width;
  overlay->Height = height;
  overlay->Own = NewStore(OwnSize(PlaneSizes(width, height)));
  if (!overlay->Own) return nullptr;
  overlay->Parked.reserve(kParkedStores);
  PointAtOwnMemory(*overlay);
  return overlay;
}

void UseOwnPixels(TOverlay& overlay) {
  PointAtOwnMemory(overlay);
  ff::av_frame_unref(overlay.Borrowed.get());
}

bool BorrowPicture(TOverlay& overlay, AVFrame& frame) {
  if (frame.format != AV_PIX_FMT_YUV420P || frame.width != overlay.Width || frame.height != overlay.Height ||
      !frame.buf[0])
    return false;
  for (int p = 0; p < 3; ++p)
    if (!frame.data[p] || frame.linesize[p] <= 0) return false;
  ff::av_frame_unref(overlay.Borrowed.get());
  ff::av_frame_move_ref(overlay.Borrowed.get(), &frame);
  const AVFrame& held = *overlay.Borrowed;
  for (int i = 0; i < 3; ++i) {
    overlay.Pixels[i] = held.data[kLibraryPlaneOf[i]];
    overlay.Pitches[i] = held.linesize[kLibraryPlaneOf[i]];
  }
  return true;
}

bool IsBorrowed(const TOverlay& overlay) { return overlay.Borrowed && overlay.Borrowed->buf[0]; }

void MakePixelsWritable(TOverlay& overlay) {
  // Held by nobody else (the decoder predicts nothing from it: a picture
  // no other refers to), it is written where it is.
  if (!IsBorrowed(overlay) || ff::av_frame_is_writable(overlay.Borrowed.get())) return;
  // The planes move to the own memory while the borrowed picture is still
  // held, so it can be copied from; then it is given back.
  PointAtOwnMemory(overlay);
  const AVFrame& held = *overlay.Borrowed;
  CopyPlanes(held.data, held.linesize, OverlayAsPicture(overlay), overlay.Width, overlay.Height);
  ff::av_frame_unref(overlay.Borrowed.get());
}

TPictureView OverlayAsPicture(TOverlay& overlay) {
  TPictureView view;
  for (int i = 0; i < 3; ++i) {
    view.Data[i] = overlay.Pixels[kLibraryPlaneOf[i]];
    view.Linesize[i] = overlay.Pitches[kLibraryPlaneOf[i]];
  }
  return view;
}

void CopyPlanes(const std::uint8_t* const data[3], const int linesize[3], const TPictureView& view, int width,
                int height) {
  const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
  const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
  for (int p = 0; p < 3; ++p) {
    const std::uint8_t* src = data[p];
    std::uint8_t* dst = view.Data[p];
    for (int y = 0; y < heights[p]; ++y) {
      std::memcpy(dst, src, static_cast<std::size_t>(widths[p]));
      src += linesize[p];
      dst += view.Linesize[p];
    }
  }
}

}  // namespace kst
