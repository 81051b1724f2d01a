// The cost of blending one subtitle line: a full-width 1280x64 palette
// rectangle (text colours over a half-transparent panel) into a 720p
// planar YUV 4:2:0 picture, as the display does once per shown picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "engine/playback/subtitle_blend.h"

namespace kst::bench {

int RunBlend() {
  constexpr int kWidth = 1280, kHeight = 720, kLineHeight = 64, kRuns = 500;
  std::vector<std::uint8_t> luma(kWidth * kHeight, 100), cb(kWidth * kHeight / 4, 128), cr(kWidth * kHeight / 4, 128);
  TPictureView picture;
  picture.Data[0] = luma.data();
  picture.Data[1] = cb.data();
  picture.Data[2] = cr.data();
  picture.Linesize[0] = kWidth;
  picture.Linesize[1] = picture.Linesize[2] = kWidth / 2;

  // Glyph-like stripes of opaque white and yellow on the panel colour.
  std::vector<std::uint8_t> indexes(kWidth * kLineHeight);
  for (int y = 0; y < kLineHeight; ++y)
    for (int x = 0; x < kWidth; ++x) indexes[y * kWidth + x] = static_cast<std::uint8_t>((x / 7 + y / 9) % 3);
  std::uint32_t palette[4] = {0x80000000u, 0xffffffffu, 0xffffff00u, 0};
  AVSubtitleRect rect{};
  rect.x = 0;
  rect.y = kHeight - kLineHeight - 40;
  rect.w = kWidth;
  rect.h = kLineHeight;
  rect.nb_colors = 4;
  rect.data[0] = indexes.data();
  rect.linesize[0] = kWidth;
  rect.data[1] = reinterpret_cast<std::uint8_t*>(palette);
  ConvertPalette(rect);

  BlendSubtitleRect(picture, rect, kWidth, kHeight);  // warm the caches like a running player
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  for (int i = 0; i < kRuns; ++i) BlendSubtitleRect(picture, rect, kWidth, kHeight);
  const double wallMs = (WallSeconds() - wall0) * 1000 / kRuns;
  const double cpuMs = (ProcessCpuSeconds() - cpu0) * 1000 / kRuns;
  // Keeps the blends from being optimised away.
  std::uint64_t sum = 0;
  for (std::uint8_t v : luma) sum += v;
  PrintResult({{"blend_ms", wallMs}, {"blend_cpu_ms", cpuMs}, {"checksum", static_cast<double>(sum % 1000)}});
  return 0;
}

}  // namespace kst::bench
