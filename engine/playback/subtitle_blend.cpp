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
  auto alphaAt = [&](int px, int py) {
    if (px < left || px >= right || py < top || py >= bottom) return 0;
    const int coverage = image.bitmap[static_cast<std::ptrdiff_t>(py - image.dst_y) * image.stride + (px - image.dst_x)];
    return coverage * opacity / 255;
  };
  for (int py = top; py < bottom; ++py) {
    std::uint8_t* row = picture.Data[0] + static_cast<std::ptrdiff_t>(py) * picture.Linesize[0];
    for (int px = left; px < right; ++px)
      row[px] = static_cast<std::uint8_t>(AlphaBlend(alphaAt(px, py), row[px], luma, 0));
  }
  // Each chroma sample moves by the mean coverage of its 2x2 block.
  for (int cy = top >> 1; cy <= (bottom - 1) >> 1; ++cy) {
    std::uint8_t* uRow = picture.Data[1] + static_cast<std::ptrdiff_t>(cy) * picture.Linesize[1];
    std::uint8_t* vRow = picture.Data[2] + static_cast<std::ptrdiff_t>(cy) * picture.Linesize[2];
    for (int cx = left >> 1; cx <= (right - 1) >> 1; ++cx) {
      const int a = (alphaAt(2 * cx, 2 * cy) + alphaAt(2 * cx + 1, 2 * cy) + alphaAt(2 * cx, 2 * cy + 1) +
                     alphaAt(2 * cx + 1, 2 * cy + 1)) >> 2;
      if (a == 0) continue;
      uRow[cx] = static_cast<std::uint8_t>(AlphaBlend(a, uRow[cx], u, 0));
      vRow[cx] = static_cast<std::uint8_t>(AlphaBlend(a, vRow[cx], v, 0));
    }
  }
}

}  // namespace kst
