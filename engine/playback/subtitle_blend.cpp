#include "engine/playback/subtitle_blend.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/util/media_helpers.h"

namespace kst {

namespace {

// Index bytes can name any of 256 entries; a decoder delivers nb_colors.
constexpr int kPaletteEntries = 256;

int PaletteSize(const AVSubtitleRect& rect) {
  return rect.data[1] ? std::clamp(rect.nb_colors, 0, kPaletteEntries) : 0;
}

}  // namespace

void ConvertPalette(AVSubtitleRect& rect) {
  const int n = PaletteSize(rect);
  for (int i = 0; i < n; ++i) {
    std::uint32_t entry;
    std::memcpy(&entry, rect.data[1] + 4 * i, 4);
    entry = ArgbToAyuv(entry);
    std::memcpy(rect.data[1] + 4 * i, &entry, 4);
  }
}

void BlendSubtitleRect(const TPictureView& picture, const AVSubtitleRect& rect, int width, int height) {
  if (!rect.data[0] || !picture.Data[0] || !picture.Data[1] || !picture.Data[2]) return;
  const int dw = Clip(rect.w, 0, width);
  const int dh = Clip(rect.h, 0, height);
  const int dx = Clip(rect.x, 0, width - dw);
  const int dy = Clip(rect.y, 0, height - dh);
  if (dw <= 0 || dh <= 0) return;

  // A private copy: entries the decoder did not deliver stay transparent, so
  // a stray index byte never reads past the palette.
  std::array<std::uint32_t, kPaletteEntries> palette{};
  // Without a palette (data[1] null) every entry stays transparent.
  if (const int entries = PaletteSize(rect); entries > 0)
    std::memcpy(palette.data(), rect.data[1], 4 * static_cast<std::size_t>(entries));

  const int indexPitch = rect.linesize[0];
  const int endX = dx + dw;
  const int endY = dy + dh;
  // Block by block: the first row (column) alone when it is odd, then pairs,
  // then a last single one; each block's luma and chroma are finished
  // before the next.
  for (int y = dy; y < endY;) {
    const int rows = ((y & 1) || y + 1 == endY) ? 1 : 2;
    std::uint8_t* lumaRow = picture.Data[0] + static_cast<std::ptrdiff_t>(y) * picture.Linesize[0];
    std::uint8_t* uRow = picture.Data[1] + static_cast<std::ptrdiff_t>(y >> 1) * picture.Linesize[1];
    std::uint8_t* vRow = picture.Data[2] + static_cast<std::ptrdiff_t>(y >> 1) * picture.Linesize[2];
    const std::uint8_t* indexRow = rect.data[0] + static_cast<std::ptrdiff_t>(y - dy) * indexPitch;
    for (int x = dx; x < endX;) {
      const int cols = ((x & 1) || x + 1 == endX) ? 1 : 2;
      int alphaSum = 0, uSum = 0, vSum = 0;
      for (int r = 0; r < rows; ++r) {
        std::uint8_t* luma = lumaRow + static_cast<std::ptrdiff_t>(r) * picture.Linesize[0];
        const std::uint8_t* index = indexRow + static_cast<std::ptrdiff_t>(r) * indexPitch + (x - dx);
        for (int c = 0; c < cols; ++c) {
          const std::uint32_t entry = palette[index[c]];
          const int a = static_cast<int>(entry >> 24);
          luma[x + c] = static_cast<std::uint8_t>(AlphaBlend(a, luma[x + c], (entry >> 16) & 0xff, 0));
          alphaSum += a;
          uSum += (entry >> 8) & 0xff;
          vSum += entry & 0xff;
        }
      }
      const int covered = rows * cols;  // 1, 2 or 4
      const int s = covered == 4 ? 2 : covered - 1;
      std::uint8_t& u = uRow[x >> 1];
      std::uint8_t& v = vRow[x >> 1];
      u = static_cast<std::uint8_t>(AlphaBlend(alphaSum >> 2, u, uSum, s));
      v = static_cast<std::uint8_t>(AlphaBlend(alphaSum >> 2, v, vSum, s));
      x += cols;
    }
    y += rows;
  }
}

void BlendAssImage(const TPictureView& picture, const ASS_Image& image, int width, int height) {
  if (!image.bitmap || !picture.Data[0] || !picture.Data[1] || !picture.Data[2]) return;
  const int left = std::max(image.dst_x, 0), top = std::max(image.dst_y, 0);
  const int right = std::min(image.dst_x + image.w, width), bottom = std::min(image.dst_y + image.h, height);
  if (left >= right || top >= bottom) return;
  const int r = static_cast<int>(image.color >> 24), g = static_cast<int>((image.color >> 16) & 0xff),
            b = static_cast<int>((image.color >> 8) & 0xff);
  const int opacity = 255 - static_cast<int>(image.color & 0xff);
  const int luma = RgbToY(r, g, b), u = RgbToU(r, g, b), v = RgbToV(r, g, b);
  // This runs on every shown picture over every image of the lines due (the
  // fill, its outline, its shadow), mostly transparent boxes: runs of
  // kChunk pixels without coverage are passed over, and the others are
  // blended kChunk at a time without a division, which the compiler does
  // in vector registers. The results are AlphaBlend's all the same.
  constexpr int kChunk = 16;
  const auto div255 = [](int x) { return (x + 1 + (x >> 8)) >> 8; };  // x / 255 for 0 <= x <= 255 * 255
  const auto alphaOf = [&](int coverage) { return div255(coverage * opacity); };
  const auto blend = [&](std::uint8_t& out, int a, int value) {
    out = static_cast<std::uint8_t>(div255((255 - a) * out + value * a));
  };
  const auto none = [](const std::uint8_t* coverage, int n) {
    unsigned any = 0;
    for (int k = 0; k < n; ++k) any |= coverage[k];
    return any == 0;
  };
  // The coverage row of picture row PY, indexed by picture column less
  // dst_x; null outside.
  const auto coverageRow = [&](int py) -> const std::uint8_t* {
    if (py < top || py >= bottom) return nullptr;
    return image.bitmap + static_cast<std::ptrdiff_t>(py - image.dst_y) * image.stride;
  };
  const int dx = image.dst_x;
  for (int py = top; py < bottom; ++py) {
    const std::uint8_t* cover = coverageRow(py);
    std::uint8_t* row = picture.Data[0] + static_cast<std::ptrdiff_t>(py) * picture.Linesize[0];
    int px = left;
    for (; px + kChunk <= right; px += kChunk) {
      const std::uint8_t* c = cover + (px - dx);
      if (none(c, kChunk)) continue;
      std::uint8_t* out = row + px;
      for (int k = 0; k < kChunk; ++k) blend(out[k], alphaOf(c[k]), luma);
    }
    for (; px < right; ++px) blend(row[px], alphaOf(cover[px - dx]), luma);
  }
  // Each chroma sample moves by the mean alpha of its 2x2 block, pixels
  // outside the image counting as transparent. Blocks whose four pixels
  // all lie inside take the fast way.
  const int firstWhole = (left + 1) >> 1, endWhole = right >> 1;
  for (int cy = top >> 1; cy <= (bottom - 1) >> 1; ++cy) {
    const std::uint8_t* cover0 = coverageRow(2 * cy);
    const std::uint8_t* cover1 = coverageRow(2 * cy + 1);
    std::uint8_t* uRow = picture.Data[1] + static_cast<std::ptrdiff_t>(cy) * picture.Linesize[1];
    std::uint8_t* vRow = picture.Data[2] + static_cast<std::ptrdiff_t>(cy) * picture.Linesize[2];
    const auto blendBlock = [&](int cx, int a) {
      if (a == 0) return;
      blend(uRow[cx], a, u);
      blend(vRow[cx], a, v);
    };
    const auto edgeBlock = [&](int cx) {
      int sum = 0;
      for (const std::uint8_t* cover : {cover0, cover1})
        for (const int x : {2 * cx, 2 * cx + 1})
          if (cover && x >= left && x < right) sum += alphaOf(cover[x - dx]);
      blendBlock(cx, sum >> 2);
    };
    if (!cover0 || !cover1) {
      for (int cx = left >> 1; cx <= (right - 1) >> 1; ++cx) edgeBlock(cx);
      continue;
    }
    if (left & 1) edgeBlock(left >> 1);
    int cx = firstWhole;
    for (; cx + kChunk / 2 <= endWhole; cx += kChunk / 2) {
      const std::uint8_t* c0 = cover0 + (2 * cx - dx);
      const std::uint8_t* c1 = cover1 + (2 * cx - dx);
      if (none(c0, kChunk) && none(c1, kChunk)) continue;
      std::array<std::uint16_t, kChunk> column;  // the alphas of both rows, per pixel column
      for (int k = 0; k < kChunk; ++k) column[k] = static_cast<std::uint16_t>(alphaOf(c0[k]) + alphaOf(c1[k]));
      for (int k = 0; k < kChunk / 2; ++k) {
        const int a = (column[2 * k] + column[2 * k + 1]) >> 2;
        blend(uRow[cx + k], a, u);
        blend(vRow[cx + k], a, v);
      }
    }
    for (; cx < endWhole; ++cx) edgeBlock(cx);
    if (right & 1) edgeBlock(right >> 1);
  }
}

}  // namespace kst
