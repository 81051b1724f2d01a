// Subtitle pixel arithmetic: palette conversion to studio-range YUV, the
// alpha blend, and blending a palette rectangle or an image libass rendered
// into a YUV 4:2:0 picture, checked against a plain per-pixel / per-block
// computation written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/playback/subtitle_blend.h"

using namespace kst;

namespace {

struct PaletteCase {
  const char* name;
  int r, g, b;
  int y, u, v;  // worked out by hand from the fixed integers
};

TEST(SubtitlePalette, ConvertsColoursToStudioRangeYuvKeepingAlpha) {
  const PaletteCase cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
      {"grey", 128, 128, 128, 126, 128, 128}, {"red", 255, 0, 0, 81, 90, 240},
      {"green", 0, 255, 0, 145, 54, 34},      {"blue", 0, 0, 255, 41, 240, 110},
      {"yellow", 255, 255, 0, 210, 16, 146},
  };
  const std::uint32_t alphas[] = {0x00, 0x40, 0xff};
  std::vector<std::uint32_t> palette;
  for (const PaletteCase& c : cases)
    for (std::uint32_t a : alphas) palette.push_back(a << 24 | c.r << 16 | c.g << 8 | c.b);
  AVSubtitleRect rect{};
  rect.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
  rect.nb_colors = static_cast<int>(palette.size());
  ConvertPalette(rect);
  std::size_t i = 0;
  for (const PaletteCase& c : cases) {
    for (std::uint32_t a : alphas) {
      SCOPED_TRACE(testing::Message() << c.name << " alpha " << a);
      const std::uint32_t e = palette[i++];
      EXPECT_EQ(e >> 24, a);
      EXPECT_EQ(static_cast<int>((e >> 16) & 0xff), c.y);
      EXPECT_EQ(static_cast<int>((e >> 8) & 0xff), c.u);
      EXPECT_EQ(static_cast<int>(e & 0xff), c.v);
    }
  }
}

TEST(SubtitlePalette, ConvertsOnlyTheDeliveredEntries) {
  std::uint32_t palette[3] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu};
  AVSubtitleRect rect{};
  rect.data[1] = reinterpret_cast<std::uint8_t*>(palette);
  rect.nb_colors = 2;
  ConvertPalette(rect);
  EXPECT_EQ(palette[0], 0xff515af0u);  // red
  EXPECT_EQ(palette[1], 0xff913622u);  // green
  EXPECT_EQ(palette[2], 0xff0000ffu);  // untouched
}

TEST(SubtitleAlphaBlend, Values) {
  struct Case {
    int a, oldValue, newValue, s, expected;
  };
  const Case cases[] = {
      {255, 16, 235, 0, 235},   {255, 90, 400, 1, 200},  {255, 10, 1000, 2, 250},  // opaque: the new value (mean)
      {0, 16, 235, 0, 16},      {0, 77, 480, 1, 77},     {0, 200, 1020, 2, 200},   // transparent: the old value
      {128, 16, 235, 0, 125},   {64, 128, 480, 1, 156},                            // worked examples
      {1, 0, 255, 0, 1},        {254, 255, 0, 0, 1},     {100, 50, 600, 2, 89},    // truncation toward zero
  };
  for (const Case& c : cases)
    EXPECT_EQ(AlphaBlend(c.a, c.oldValue, c.newValue, c.s), c.expected)
        << "a " << c.a << " old " << c.oldValue << " new " << c.newValue << " s " << c.s;
}

// A planar YUV 4:2:0 picture with line sizes wider than its width, so that
// wrong pitches show, and a deterministic ragged content.
struct Picture {
  int width, height;
  int pitch[3];
  std::vector<std::uint8_t> plane[3];

  Picture(int w, int h) : width(w), height(h) {
    pitch[0] = w + 5;
    pitch[1] = pitch[2] = (w + 1) / 2 + 3;
    plane[0].resize(static_cast<std::size_t>(pitch[0]) * h);
    plane[1].resize(static_cast<std::size_t>(pitch[1]) * ((h + 1) / 2));
    plane[2].resize(plane[1].size());
    std::uint32_t seed = 12345;
    for (auto& p : plane)
      for (auto& b : p) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
      }
  }
  TPictureView View() {
    TPictureView view;
    for (int i = 0; i < 3; ++i) {
      view.Data[i] = plane[i].data();
      view.Linesize[i] = pitch[i];
    }
    return view;
  }
  std::uint8_t& At(int p, int x, int y) { return plane[p][static_cast<std::size_t>(y) * pitch[p] + x]; }
};

// A palette rectangle whose storage lives in the test.
struct Rect {
  std::vector<std::uint8_t> index;
  std::vector<std::uint32_t> palette;
  AVSubtitleRect rect{};

  // Indexes cycle through the palette; PALETTE is already in AYUV.
  Rect(int x, int y, int w, int h, std::vector<std::uint32_t> ayuv, int pitchExtra = 3) : palette(std::move(ayuv)) {
    const int pitch = std::max(w, 0) + pitchExtra;
    index.assign(static_cast<std::size_t>(pitch) * std::max(h, 0) + 1, 0);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        index[static_cast<std::size_t>(j) * pitch + i] = static_cast<std::uint8_t>((i * 7 + j * 3) % palette.size());
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = static_cast<int>(palette.size());
    rect.data[0] = index.data();
    rect.linesize[0] = pitch;
    rect.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
  }
};

// The expected result computed the plain way: clip and place, then every
// luma pixel on its own and every chroma block from the pixels it covers.
void ReferenceBlend(Picture& p, const AVSubtitleRect& r) {
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : std::min(v, hi); };
  const int dw = clamp(r.w, 0, p.width), dh = clamp(r.h, 0, p.height);
  const int dx = clamp(r.x, 0, p.width - dw), dy = clamp(r.y, 0, p.height - dh);
  auto entry = [&](int px, int py) {
    std::uint32_t e;
    std::memcpy(&e, r.data[1] + 4 * r.data[0][(py - dy) * r.linesize[0] + (px - dx)], 4);
    return e;
  };
  auto covered = [&](int px, int py) { return px >= dx && px < dx + dw && py >= dy && py < dy + dh; };
  for (int cy = 0; cy < (p.height + 1) / 2; ++cy)
    for (int cx = 0; cx < (p.width + 1) / 2; ++cx) {
      int k = 0, alpha = 0, su = 0, sv = 0;
      for (int py = 2 * cy; py < 2 * cy + 2; ++py)
        for (int px = 2 * cx; px < 2 * cx + 2; ++px) {
          if (!covered(px, py)) continue;
          const std::uint32_t e = entry(px, py);
          const int a = e >> 24;
          std::uint8_t& y = p.At(0, px, py);
          y = static_cast<std::uint8_t>(((255 - a) * y + static_cast<int>((e >> 16) & 0xff) * a) / 255);
          ++k;
          alpha += a;
          su += (e >> 8) & 0xff;
          sv += e & 0xff;
        }
      if (k == 0) continue;
      const int s = k == 1 ? 0 : (k == 2 ? 1 : 2);
      const int a = alpha / 4;
      std::uint8_t& u = p.At(1, cx, cy);
      std::uint8_t& v = p.At(2, cx, cy);
      u = static_cast<std::uint8_t>(((255 - a) * u * (1 << s) + su * a) / (255 * (1 << s)));
      v = static_cast<std::uint8_t>(((255 - a) * v * (1 << s) + sv * a) / (255 * (1 << s)));
    }
}

// Colours and alphas that make every block's sums differ.
const std::vector<std::uint32_t> kMixedPalette = {
    0xff2a5af0u, 0x80a0367au, 0x00ffffffu, 0x40105090u, 0xc0eb8080u, 0xfe516d22u, 0x10c0c0c0u,
};

struct PlaceCase {
  int x, y, w, h;
};

TEST(SubtitleBlendRect, MatchesPlainBlendForEveryParityOfPlaceAndSize) {
  // Odd and even x, y, w and h; odd picture sizes; rectangles clipped and
  // moved inside; one covering the whole picture and more.
  const PlaceCase places[] = {
      {3, 5, 6, 4}, {2, 2, 5, 3}, {1, 1, 1, 1}, {4, 6, 1, 2}, {5, 2, 2, 1}, {0, 0, 2, 2},
      {7, 3, 9, 7}, {14, 10, 8, 8}, {-3, -2, 4, 5}, {0, 0, 17, 13}, {2, 1, 40, 40},
  };
  for (const auto& [w, h] : {std::pair{16, 12}, std::pair{17, 13}}) {
    for (const PlaceCase& c : places) {
      SCOPED_TRACE(testing::Message() << "picture " << w << "x" << h << ", rect at " << c.x << "," << c.y << " size "
                                      << c.w << "x" << c.h);
      Rect rect(c.x, c.y, c.w, c.h, kMixedPalette);
      Picture actual(w, h), expected(w, h);
      BlendSubtitleRect(actual.View(), rect.rect, w, h);
      ReferenceBlend(expected, rect.rect);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(actual.plane[p], expected.plane[p]) << "plane " << p;
    }
  }
}

TEST(SubtitleBlendRect, OddCornerBlocksUseOneOrTwoCoveredPixels) {
  // One opaque colour over a flat picture at (3, 5) size 3 x 3: block (1, 2)
  // holds one covered pixel, blocks (2, 2) and (1, 3) two, block (2, 3) four.
  const std::uint32_t red = 0xff000000u | 81u << 16 | 90u << 8 | 240u;
  Rect rect(3, 5, 3, 3, {red});
  Picture pic(10, 10);
  for (auto& plane : pic.plane) std::fill(plane.begin(), plane.end(), std::uint8_t{100});
  BlendSubtitleRect(pic.View(), rect.rect, 10, 10);
  // U: k = 1 → a quarter alpha (63) of 90; k = 2 → 127 of the mean 90; k = 4 → full.
  EXPECT_EQ(pic.At(1, 1, 2), AlphaBlend(63, 100, 90, 0));
  EXPECT_EQ(pic.At(1, 1, 2), 97);
  EXPECT_EQ(pic.At(1, 2, 2), AlphaBlend(127, 100, 180, 1));
  EXPECT_EQ(pic.At(1, 2, 2), 95);
  EXPECT_EQ(pic.At(1, 1, 3), 95);
  EXPECT_EQ(pic.At(1, 2, 3), 90);
  EXPECT_EQ(pic.At(2, 2, 3), 240);
  // Neighbouring blocks and pixels outside the rectangle keep their values.
  for (const auto& [cx, cy] : {std::pair{0, 2}, std::pair{3, 2}, std::pair{1, 1}, std::pair{1, 4}, std::pair{3, 3}}) {
    EXPECT_EQ(pic.At(1, cx, cy), 100) << cx << "," << cy;
    EXPECT_EQ(pic.At(2, cx, cy), 100) << cx << "," << cy;
  }
  EXPECT_EQ(pic.At(0, 2, 5), 100);
  EXPECT_EQ(pic.At(0, 3, 4), 100);
  EXPECT_EQ(pic.At(0, 3, 5), 81);
  EXPECT_EQ(pic.At(0, 5, 7), 81);
  EXPECT_EQ(pic.At(0, 6, 7), 100);
  EXPECT_EQ(pic.At(0, 5, 8), 100);
}

TEST(SubtitleBlendRect, ClipsAndMovesRectanglesInsideThePicture) {
  struct Case {
    PlaceCase in;
    PlaceCase drawn;
  };
  constexpr int W = 64, H = 24;
  const Case cases[] = {
      {{W - 10, 4, 50, 2}, {W - 50, 4, 50, 2}},  // sticks out right: moved left
      {{-7, 3, 10, 2}, {0, 3, 10, 2}},           // left of the picture: moved right
      {{5, H - 1, 4, 3}, {5, H - 3, 4, 3}},      // below: moved up
      {{3, -9, 4, 3}, {3, 0, 4, 3}},             // above: moved down
      {{-5, -5, W + 20, H + 4}, {0, 0, W, H}},   // larger than the picture: cut
      {{10, 5, 0, 4}, {0, 0, 0, 0}},             // empty: nothing drawn
  };
  const std::uint32_t opaqueWhite = 0xffeb8080u;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect at " << c.in.x << "," << c.in.y << " size " << c.in.w << "x" << c.in.h);
    Rect rect(c.in.x, c.in.y, c.in.w, c.in.h, {opaqueWhite});
    Picture pic(W, H);
    for (auto& plane : pic.plane) std::fill(plane.begin(), plane.end(), std::uint8_t{16});
    BlendSubtitleRect(pic.View(), rect.rect, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= c.drawn.x && x < c.drawn.x + c.drawn.w && y >= c.drawn.y && y < c.drawn.y + c.drawn.h;
        ASSERT_EQ(pic.At(0, x, y), inside ? 235 : 16) << "pixel " << x << "," << y;
      }
  }
}

TEST(SubtitleBlendRect, IndexesBeyondTheDeliveredPaletteAreTransparent) {
  // A decoder delivering 2 colours while an index byte says 200 must not
  // make the blend read past the palette: such pixels stay as they are.
  Rect rect(0, 0, 4, 2, {0xffeb8080u, 0xff108080u});
  rect.index[1] = 200;
  Picture pic(8, 4);
  const std::uint8_t before = pic.At(0, 1, 0);
  BlendSubtitleRect(pic.View(), rect.rect, 8, 4);
  EXPECT_EQ(pic.At(0, 1, 0), before);
  EXPECT_EQ(pic.At(0, 0, 0), 235);
}

// An image as libass gives it: coverage 0..255 (single zeros, and runs of 19
// shifted from row to row, as between glyphs) in one colour, RGBA with A the
// transparency.
struct AssImage {
  std::vector<std::uint8_t> storage;
  ASS_Image image{};

  AssImage(int x, int y, int w, int h, std::uint32_t rgba) {
    // Full coverage in the padding and a row before the first: a blend
    // reading outside the image's pixels shows.
    const int stride = w + 5;
    storage.assign(static_cast<std::size_t>(stride) * (h + 1), 255);
    std::uint8_t* bitmap = storage.data() + stride;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        bitmap[static_cast<std::size_t>(j) * stride + i] =
            (i * 37 + j * 101) % 7 == 0 || (i + 5 * j) / 19 % 3 == 0 ? 0 : static_cast<std::uint8_t>((i * 53 + j * 29) % 256);
    image.w = w;
    image.h = h;
    image.stride = stride;
    image.bitmap = bitmap;
    image.color = rgba;
    image.dst_x = x;
    image.dst_y = y;
  }
};

// The plain way: each pixel's alpha is its coverage times the opacity; luma
// per pixel, chroma by the mean alpha of the block, pixels outside counting 0.
void ReferenceAssBlend(Picture& p, const ASS_Image& im) {
  const int r = im.color >> 24, g = (im.color >> 16) & 0xff, b = (im.color >> 8) & 0xff;
  const int opacity = 255 - static_cast<int>(im.color & 0xff);
  auto alpha = [&](int px, int py) {
    if (px < 0 || py < 0 || px >= p.width || py >= p.height) return 0;
    if (px < im.dst_x || py < im.dst_y || px >= im.dst_x + im.w || py >= im.dst_y + im.h) return 0;
    return im.bitmap[(py - im.dst_y) * im.stride + (px - im.dst_x)] * opacity / 255;
  };
  for (int py = 0; py < p.height; ++py)
    for (int px = 0; px < p.width; ++px) {
      std::uint8_t& y = p.At(0, px, py);
      y = static_cast<std::uint8_t>(AlphaBlend(alpha(px, py), y, RgbToY(r, g, b), 0));
    }
  for (int cy = 0; cy < (p.height + 1) / 2; ++cy)
    for (int cx = 0; cx < (p.width + 1) / 2; ++cx) {
      const int a = (alpha(2 * cx, 2 * cy) + alpha(2 * cx + 1, 2 * cy) + alpha(2 * cx, 2 * cy + 1) +
                     alpha(2 * cx + 1, 2 * cy + 1)) / 4;
      std::uint8_t& u = p.At(1, cx, cy);
      std::uint8_t& v = p.At(2, cx, cy);
      u = static_cast<std::uint8_t>(AlphaBlend(a, u, RgbToU(r, g, b), 0));
      v = static_cast<std::uint8_t>(AlphaBlend(a, v, RgbToV(r, g, b), 0));
    }
}

TEST(SubtitleBlendAssImage, MatchesPlainBlendForEveryParityClipAndColour) {
  const PlaceCase places[] = {
      {3, 5, 6, 4}, {2, 2, 5, 3}, {1, 1, 1, 1}, {4, 6, 1, 2}, {0, 0, 17, 13},
      {-3, -2, 6, 5}, {12, 9, 9, 7}, {-4, 3, 40, 2}, {20, 20, 3, 3},  // clipped, or wholly outside
      {3, 2, 37, 19}, {-1, 1, 50, 30},  // wide: runs of many pixels at a time, and their ends
  };
  const std::uint32_t colours[] = {0xffffff00u, 0x10203000u, 0xe0401080u, 0x00ff00feu};
  for (const auto& [w, h] : {std::pair{16, 12}, std::pair{17, 13}, std::pair{41, 23}})
    for (const PlaceCase& c : places)
      for (const std::uint32_t colour : colours) {
        SCOPED_TRACE(testing::Message() << "picture " << w << "x" << h << ", image at " << c.x << "," << c.y
                                        << " size " << c.w << "x" << c.h << " colour " << std::hex << colour);
        AssImage image(c.x, c.y, c.w, c.h, colour);
        Picture actual(w, h), expected(w, h);
        BlendAssImage(actual.View(), image.image, w, h);
        ReferenceAssBlend(expected, image.image);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(actual.plane[p], expected.plane[p]) << "plane " << p;
      }
}

}  // namespace
