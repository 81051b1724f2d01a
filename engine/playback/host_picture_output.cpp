#include "engine/playback/host_picture_output.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/video_display.h"

namespace kst {

namespace {

// Room for a shared_ptr's control block with its deleter and allocator.
constexpr std::size_t kControlBlockSize = 128;

// The waveform in limited-range luma: black ground, white drawing; chroma
// neutral (grey). Its frame says BT.601 at limited range (the defaults).
constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kWhiteLuma = 235;
constexpr std::uint8_t kNeutralChroma = 128;

}  // namespace

// One handed frame's record: the frame, what keeps its pixels (a reference
// to the decoder's picture, or the own pixels it holds) and the room its
// TVideoFramePtr's control block lives in.
struct THeldFrame {
  TVideoFrame Frame;
  AVFramePtr Ref;
  TPixelStorePtr Store;
  alignas(std::max_align_t) unsigned char ControlBlock[kControlBlockSize];
};

// The records of the frames handed, taken on the play thread and given back
// on whichever thread lets a frame go. The frames share the pool: it lives
// until the last frame goes, also after the output and its engine.
class TFramePool {
 public:
  // Null when memory runs out.
  THeldFrame* Take() {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      THeldFrame* held = free_.back();
      free_.pop_back();
      return held;
    }
    try {
      auto held = std::make_unique<THeldFrame>();
      held->Ref.reset(ff::av_frame_alloc());
      if (!held->Ref) return nullptr;
      // Room for every record to come back without allocating (Give runs
      // where nothing may throw).
      free_.reserve(all_.size() + 1);
      all_.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return all_.back().get();
  }
  void Give(THeldFrame* held) noexcept {
    std::lock_guard lock(mutex_);
    free_.push_back(held);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<THeldFrame>> all_;
  std::vector<THeldFrame*> free_;  // capacity kept at all_'s size
};

namespace {

// The last TVideoFramePtr went: the pixels are let go at once (the decoder
// may take the memory again); the record follows with the control block.
struct TLetGo {
  THeldFrame* Held;
  void operator()(const TVideoFrame*) const noexcept {
    ff::av_frame_unref(Held->Ref.get());
    if (Held->Store) {
      Held->Store->Holders.fetch_sub(1, std::memory_order_release);
      Held->Store.reset();
    }
  }
};

// Places the control block in the record's own room and gives the record
// back to the pool when the block goes (after the last weak reference).
template <typename T>
struct THeldAllocator {
  using value_type = T;
  std::shared_ptr<TFramePool> Pool;
  THeldFrame* Held;
  THeldAllocator(std::shared_ptr<TFramePool> pool, THeldFrame* held) noexcept : Pool(std::move(pool)), Held(held) {}
  template <typename U>
  THeldAllocator(const THeldAllocator<U>& other) noexcept : Pool(other.Pool), Held(other.Held) {}
  T* allocate(std::size_t n) {
    static_assert(sizeof(T) <= kControlBlockSize && alignof(T) <= alignof(std::max_align_t));
    if (n != 1) throw std::bad_alloc();
    return reinterpret_cast<T*>(Held->ControlBlock);
  }
  void deallocate(T*, std::size_t) noexcept { Pool->Give(Held); }
  template <typename U>
  bool operator==(const THeldAllocator<U>& other) const noexcept {
    return Held == other.Held;
  }
};

TVideoFramePtr HandOut(const std::shared_ptr<TFramePool>& pool, THeldFrame* held) {
  return TVideoFramePtr(&held->Frame, TLetGo{held}, THeldAllocator<TVideoFrame>(pool, held));
}

void Describe(TVideoFrame& frame, int width, int height, AVRational sar, std::int64_t ptsUs) {
  frame = TVideoFrame{};
  frame.Width = width;
  frame.Height = height;
  frame.SarNum = sar.num;
  frame.SarDen = sar.den;
  frame.DisplayAspect = static_cast<double>(sar.num) * width / (static_cast<double>(sar.den) * height);
  frame.Pts = ptsUs;
}

// The overlay's planes (YV12: Y, V, U) in the frame's order Y, U, V, and
// their colours.
void PointAtPlanes(TVideoFrame& frame, const TOverlay& picture) {
  constexpr int kOverlayPlaneOf[3] = {0, 2, 1};
  for (int p = 0; p < 3; ++p) {
    frame.Planes[p] = picture.Pixels[kOverlayPlaneOf[p]];
    frame.Strides[p] = picture.Pitches[kOverlayPlaneOf[p]];
  }
  frame.Matrix = picture.Color.Matrix;
  frame.FullRange = picture.Color.FullRange;
}

}  // namespace

THostPictureOutput::THostPictureOutput(IPlaybackHost& host)
    : host_(host), pool_(std::make_shared<TFramePool>()) {
  waveParked_.reserve(2);
}

THostPictureOutput::~THostPictureOutput() = default;

bool THostPictureOutput::Open(TWindowHandle, int, int) {
  opened_ = true;
  return true;
}

void THostPictureOutput::Close() {
  taken_.reset();
  opened_ = false;
}

bool THostPictureOutput::TakePicture(TOverlay& shown, const TPictureFacts& facts) {
  // Handed already (a redraw of the same pixels): the host has it.
  if (!shown.Changed) return false;
  THeldFrame* held = pool_->Take();
  if (!held) return false;
  Describe(held->Frame, shown.Width, shown.Height, facts.Sar, facts.PtsUs);
  if (IsBorrowed(shown)) {
    // The decoder's own picture, referenced: the decoder never writes into
    // memory a reference holds.
    if (ff::av_frame_ref(held->Ref.get(), shown.Borrowed.get()) < 0) {
      pool_->Give(held);
      return false;
    }
  } else {
    // The overlay's own pixels: it takes others while the host holds these.
    held->Store = shown.Own;
    held->Store->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  PointAtPlanes(held->Frame, shown);
  shown.Changed = false;
  taken_ = HandOut(pool_, held);
  return true;
}

void THostPictureOutput::ShowPicture(float, int, int) {
  if (!taken_) return;
  const TVideoFramePtr frame = std::move(taken_);
  taken_.reset();
  host_.PresentVideoFrame(frame);
}

void THostPictureOutput::ShowWaveform(const TWaveform& waveform, int start, int channels, int width, int height) {
  if (!opened_ || width <= 0 || height <= 0) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t chromaWidth = (w + 1) / 2;
  const std::size_t chromaHeight = (static_cast<std::size_t>(height) + 1) / 2;
  const std::size_t luma = w * static_cast<std::size_t>(height);
  const std::size_t chroma = chromaWidth * chromaHeight;
  // The host may still hold the last drawing: this one goes into other memory.
  if (!TakeFreeStore(wave_, waveParked_, luma + 2 * chroma)) return;
  THeldFrame* held = pool_->Take();
  if (!held) return;
  std::uint8_t* y = wave_->Memory.get();
  std::memset(y, kBlackLuma, luma);
  std::memset(y + luma, kNeutralChroma, 2 * chroma);
  ForEachWaveformRect(waveform, start, channels, width, height, [&](int x, int top, int rw, int rh) {
    // Clipped to the surface, as a renderer clips.
    const int x0 = std::max(x, 0), x1 = std::min(x + rw, width);
    const int y0 = std::max(top, 0), y1 = std::min(top + rh, height);
    if (x1 <= x0) return;
    for (int row = y0; row < y1; ++row)
      std::memset(y + static_cast<std::size_t>(row) * w + static_cast<std::size_t>(x0), kWhiteLuma,
                  static_cast<std::size_t>(x1 - x0));
  });
  Describe(held->Frame, width, height, AVRational{1, 1}, -1);
  held->Frame.Waveform = true;
  held->Frame.Planes[0] = y;
  held->Frame.Planes[1] = y + luma;
  held->Frame.Planes[2] = y + luma + chroma;
  held->Frame.Strides[0] = width;
  held->Frame.Strides[1] = held->Frame.Strides[2] = static_cast<int>(chromaWidth);
  held->Store = wave_;
  held->Store->Holders.fetch_add(1, std::memory_order_relaxed);
  host_.PresentVideoFrame(HandOut(pool_, held));
}

TVideoFramePtr CopyPictureFrame(const TOverlay& picture, const TPictureFacts& facts) {
  struct TCopy {
    TVideoFrame Frame;
    AVMemoryPtr<std::uint8_t> Memory;
  };
  const int widths[3] = {picture.Width, (picture.Width + 1) / 2, (picture.Width + 1) / 2};
  const int heights[3] = {picture.Height, (picture.Height + 1) / 2, (picture.Height + 1) / 2};
  std::size_t size = 0;
  for (int p = 0; p < 3; ++p) size += static_cast<std::size_t>(widths[p]) * static_cast<std::size_t>(heights[p]);
  try {
    auto copy = std::make_shared<TCopy>();
    copy->Memory.reset(static_cast<std::uint8_t*>(ff::av_malloc(size)));
    if (!copy->Memory) return nullptr;
    Describe(copy->Frame, picture.Width, picture.Height, facts.Sar, facts.PtsUs);
    TVideoFrame source;
    PointAtPlanes(source, picture);
    copy->Frame.Matrix = source.Matrix;
    copy->Frame.FullRange = source.FullRange;
    std::uint8_t* dst = copy->Memory.get();
    for (int p = 0; p < 3; ++p) {
      copy->Frame.Planes[p] = dst;
      copy->Frame.Strides[p] = widths[p];
      const std::uint8_t* src = source.Planes[p];
      for (int row = 0; row < heights[p]; ++row) {
        std::memcpy(dst, src, static_cast<std::size_t>(widths[p]));
        dst += widths[p];
        src += source.Strides[p];
      }
    }
    return TVideoFramePtr(copy, &copy->Frame);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace kst
