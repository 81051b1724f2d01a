// The pixel arithmetic of bitmap subtitles: palettes from RGB to studio-range
// YUV (BT.601, 10-bit fixed point) and alpha blending of one palette
// rectangle, or of one image rendered from text, into a planar YUV 4:2:0
// picture. No threads, no state.
#pragma once

#include <cstdint>

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
}

#include "engine/playback/overlay.h"

namespace kst {

// Right shifts of negative sums are arithmetic (C++20), so U and V round
// toward minus infinity before the offset, as the fixed integers intend.
constexpr int RgbToY(int r, int g, int b) { return (263 * r + 517 * g + 101 * b + 16896) >> 10; }
constexpr int RgbToU(int r, int g, int b) { return ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128; }
constexpr int RgbToV(int r, int g, int b) { return ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128; }

// One palette entry, alpha kept: ARGB in, AYUV (Y 16-23, U 8-15, V 0-7) out.
constexpr std::uint32_t ArgbToAyuv(std::uint32_t argb) {
  const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  return (argb & 0xff000000u) | (static_cast<std::uint32_t>(RgbToY(r, g, b)) << 16) |
         (static_cast<std::uint32_t>(RgbToU(r, g, b)) << 8) | static_cast<std::uint32_t>(RgbToV(r, g, b));
}

// Blend of OLD toward NEW by alpha A (0..255). With S = 1 or 2, NEW is the
// sum of 2 or 4 samples and the result their blended mean.
constexpr int AlphaBlend(int a, int oldValue, int newValue, int s) {
  return ((255 - a) * (oldValue << s) + newValue * a) / (255 << s);
}

// Converts the rectangle's palette (data[1], nb_colors entries) in place.
void ConvertPalette(AVSubtitleRect& rect);

// Blends a rectangle whose palette ConvertPalette has converted into the
// Width x Height picture. A rectangle larger than the picture is cut to it;
// one that sticks out is moved inside. Only the covered pixels and the
// chroma samples of the 2x2 blocks they touch are written.
void BlendSubtitleRect(const TPictureView& picture, const AVSubtitleRect& rect, int width, int height);

// Blends one image libass rendered (a coverage bitmap in one RGBA colour,
// A being transparency) into the Width x Height picture; the part outside
// the picture is cut off.
void BlendAssImage(const TPictureView& picture, const ASS_Image& image, int width, int height);

}  // namespace kst
