// One case of subtitle rectangles and palettes, as a broken stream could
// make a decoder deliver them, through ConvertPalette and BlendSubtitleRect
// into a 4:2:0 picture of exactly its size. Besides memory errors it checks
// the blend's promise: nothing outside the placed rectangle's pixels and the
// chroma samples of the 2x2 blocks they touch changes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/playback/subtitle_blend.h"
#include "fuzz/fuzz_cases.h"

namespace kst::fuzz {

namespace {

// Reads the fuzzer's bytes as the fields of one case.
class TReader {
 public:
  TReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The rest of the input, repeated to fill Out (zeros when there is none).
  void Fill(std::vector<std::uint8_t>& out) {
    const std::size_t left = size_ - at_;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = left ? data_[at_ + i % left] : 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const char* what, int x, int y) {
  std::fprintf(stderr, "BlendSubtitleRect: %s at (%d, %d)\n", what, x, y);
  std::abort();
}

}  // namespace

void SubtitleBlendCase(const std::uint8_t* data, std::size_t size) {
  TReader in(data, size);
  // Picture sizes up to 255 (odd ones included); rectangle position
  // anywhere in int32, its size up to twice the largest picture.
  const int width = static_cast<int>(in.U32() % 256);
  const int height = static_cast<int>(in.U32() % 256);
  AVSubtitleRect rect{};
  rect.x = static_cast<int>(in.U32());
  rect.y = static_cast<int>(in.U32());
  rect.w = static_cast<int>(in.U32() % 528) - 16;
  rect.h = static_cast<int>(in.U32() % 528) - 16;
  rect.nb_colors = static_cast<int>(in.U32() % 300) - 8;
  const int pitchExtra = in.Byte() % 64;
  const bool withPalette = in.Byte() % 8 != 0;
  const int bitmapW = rect.w > 0 ? rect.w : 0, bitmapH = rect.h > 0 ? rect.h : 0;

  // Exactly what the rectangle claims, so any read past it is caught.
  rect.linesize[0] = bitmapW + pitchExtra;
  std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(rect.linesize[0]) * bitmapH);
  std::vector<std::uint8_t> palette(withPalette && rect.nb_colors > 0 ? 4 * static_cast<std::size_t>(rect.nb_colors) : 0);
  in.Fill(palette);
  in.Fill(bitmap);
  rect.data[0] = bitmap.empty() ? nullptr : bitmap.data();
  rect.data[1] = palette.empty() ? nullptr : palette.data();
  ConvertPalette(rect);

  const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * height, 0x10);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(chromaW) * chromaH, 0x80);
  std::vector<std::uint8_t> v = u;
  TPictureView picture;
  picture.Data[0] = luma.data();
  picture.Data[1] = u.data();
  picture.Data[2] = v.data();
  picture.Linesize[0] = width;
  picture.Linesize[1] = picture.Linesize[2] = chromaW;
  const std::vector<std::uint8_t> lumaBefore = luma, uBefore = u, vBefore = v;
  BlendSubtitleRect(picture, rect, width, height);

  // Where the rectangle lands: cut to the picture, moved inside it.
  const int dw = std::min(std::max(rect.w, 0), width), dh = std::min(std::max(rect.h, 0), height);
  const int dx = rect.x < 0 ? 0 : std::min(rect.x, width - dw), dy = rect.y < 0 ? 0 : std::min(rect.y, height - dh);
  const bool drawn = rect.data[0] && dw > 0 && dh > 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool inside = drawn && x >= dx && x < dx + dw && y >= dy && y < dy + dh;
      if (!inside && luma[static_cast<std::size_t>(y) * width + x] != lumaBefore[static_cast<std::size_t>(y) * width + x])
        Fail("luma changed outside the rectangle", x, y);
    }
  for (int y = 0; y < chromaH; ++y)
    for (int x = 0; x < chromaW; ++x) {
      const bool touched = drawn && 2 * x + 1 >= dx && 2 * x < dx + dw && 2 * y + 1 >= dy && 2 * y < dy + dh;
      const std::size_t at = static_cast<std::size_t>(y) * chromaW + x;
      if (!touched && (u[at] != uBefore[at] || v[at] != vBefore[at])) Fail("chroma changed outside the rectangle", x, y);
    }
}

}  // namespace kst::fuzz
