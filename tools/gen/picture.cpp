/*
 * Paints synthetic test frames and subtitle bitmaps in memory. A picture is computed from its
 * kind, the frame number, the frame rate and the canvas size alone, with no state kept between
 * calls, so frames can be drawn in any order and repeat exactly. DrawPicture layers bars,
 * frame-number strip, moving square and clock so that later layers cover earlier ones. DrawText
 * hands lit cells to a callback, which lets one font serve both the RGB canvas and the
 * palette-indexed subtitle.
 */
#include "tools/gen/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrune::gen {

namespace {

// 5x7 glyphs, one byte per row, bit 4 = leftmost column. Only the characters
// the clock and the demo subtitles need.
struct Glyph {
  char c;
  // For example 0x0E is binary 01110, which lights the three middle columns.
  std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
};

constexpr int TextWidth(std::size_t chars, int scale) {
  // Each character takes 5 columns plus a 1-column gap, and the gap after the last one is dropped:
  // 5 characters at scale 2 give (30 - 1) * 2 = 58 pixels.
  return chars == 0 ? 0 : (static_cast<int>(chars) * 6 - 1) * scale;
}

// Calls fill(x, y, w, h) for every lit cell of TEXT drawn at (x, y), each font
// pixel a SCALE x SCALE block. Characters missing from the font stay blank.
template <typename Fill>
void DrawText(std::string_view text, int x, int y, int scale, Fill fill) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto* glyph =
        std::find_if(std::begin(kFont), std::end(kFont), [&](const Glyph& g) { return g.c == text[i]; });
    // The position comes from the index i, so a skipped character still leaves its gap.
    if (glyph == std::end(kFont)) continue;
    const int gx = x + static_cast<int>(i) * 6 * scale;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (glyph->rows[row] & (0x10 >> col)) fill(gx + col * scale, y + row * scale, scale, scale);
      }
    }
  }
}

constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Position along a back-and-forth path of length RANGE after travelling DIST.
int Bounce(std::int64_t dist, int range) {
  // A square as large as its area has no room to move; returning here also avoids a modulo by
  // zero.
  if (range <= 0) return 0;
  const std::int64_t p = dist % (2 * static_cast<std::int64_t>(range));
  // With range 100, a distance of 130 is 30 past the turn and gives 200 - 130 = 70.
  return static_cast<int>(p < range ? p : 2 * range - p);
}

// Adds a fresh offset in [-12, 12] to every byte, from a generator seeded by
// the frame index: no two frames share it, so it cannot be predicted.
void AddGrain(Canvas& c, std::int64_t frame) {
  // The + 1 keeps the seed of frame 0 from being zero, a state xorshift can never leave.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(frame + 1);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < c.rgb.size(); ++i) {
    if (i % 8 == 0) {  // xorshift64: 8 offsets per step
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      bits = state;
    }
    const int offset = static_cast<int>(bits & 0xFF) % 25 - 12;
    bits >>= 8;
    c.rgb[i] = static_cast<std::uint8_t>(std::clamp(c.rgb[i] + offset, 0, 255));
  }
}

// Writes the low 16 bits of the frame number as 16 cells, highest bit on the left, white for 1:
// frame 5 lights cells 13 and 15. The pattern repeats after 65536 frames.
void DrawStrip(Canvas& c, std::int64_t frame) {
  const int strip = StripHeight(c.height);
  const int cell = c.width / 16;
  c.Fill(0, 0, c.width, strip, 0x000000);
  for (int i = 0; i < 16; ++i) {
    if ((frame >> (15 - i)) & 1) c.Fill(i * cell, 0, cell, strip, 0xFFFFFF);
  }
}

// Vertical bars below the strip, shifted left by SHIFT pixels (wrapping).
void DrawBars(Canvas& c, std::int64_t shift) {
  // Rows below the strip are identical, so one is built and copied down. The width must be at
  // least 8, because the bar width is used as a divisor.
  const int strip = StripHeight(c.height);
  const int bar = c.width / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width) * 3);
  for (int x = 0; x < c.width; ++x) {
    // The pattern repeats every 8 whole bars, not every canvas width: at width 100 a bar is 12
    // pixels, so with no shift columns 96 to 99 show the first bar again.
    const std::int64_t sx = (x + shift) % (8 * static_cast<std::int64_t>(bar));
    const std::uint32_t colour = kBars[std::min<std::int64_t>(sx / bar, 7)];
    row[x * 3] = colour >> 16;
    row[x * 3 + 1] = (colour >> 8) & 0xFF;
    row[x * 3 + 2] = colour & 0xFF;
  }
  for (int y = strip; y < c.height; ++y)
    std::memcpy(&c.rgb[static_cast<std::size_t>(y) * c.width * 3], row.data(), row.size());
}

}  // namespace

// Clips the rectangle to the canvas, so callers may pass one that hangs over an edge.
void Canvas::Fill(int x, int y, int w, int h, std::uint32_t colour) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  const std::uint8_t r = colour >> 16, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  for (int yy = y0; yy < y1; ++yy) {
    std::uint8_t* p = &rgb[(static_cast<std::size_t>(yy) * width + x0) * 3];
    for (int xx = x0; xx < x1; ++xx, p += 3) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
}

void DrawPicture(Canvas& c, Picture picture, std::int64_t frame, int fps) {
  switch (picture) {
    case Picture::Grey:
      c.Fill(0, 0, c.width, c.height, 0x808080);
      return;
    case Picture::Bars: {
      DrawBars(c, 0);
      DrawStrip(c, frame);
      const int side = c.height / 4;
      // At least 1, since it is the divisor below. Here the square jumps back to the left edge
      // instead of bouncing.
      const int travel = std::max(c.width - side, 1);
      c.Fill(static_cast<int>((4 * frame) % travel), (c.height - side) / 2, side, side, 0x808080);
      return;
    }
    case Picture::Demo:
    case Picture::Grain: {
      DrawBars(c, 4 * frame);
      DrawStrip(c, frame);
      const int strip = StripHeight(c.height);
      const int side = c.height / 6;
      // The vertical range starts under the strip, so the square never hides the frame number.
      c.Fill(Bounce(6 * frame, c.width - side), strip + Bounce(4 * frame, c.height - strip - side), side, side,
             0xFF8000);
      const int scale = std::max(c.height / 90, 1);
      // Whole seconds, so fps must not be zero: frame 4500 at 30 fps is 150 seconds, shown as
      // 02:30.
      const std::int64_t seconds = frame / fps;
      char clock[8];
      // Minutes wrap at 100 to stay two digits, which keeps the text within the buffer.
      std::snprintf(clock, sizeof clock, "%02d:%02d", static_cast<int>(seconds / 60 % 100),
                    static_cast<int>(seconds % 60));
      const int panel_x = 32, panel_y = strip + 16;
      // The text is 7 cells high; 2 cells of margin on each side make 11.
      c.Fill(panel_x, panel_y, TextWidth(5, scale) + 4 * scale, 11 * scale, 0x000000);
      DrawText(clock, panel_x + 2 * scale, panel_y + 2 * scale, scale,
               [&](int x, int y, int w, int h) { c.Fill(x, y, w, h, 0xFFFFFF); });
      // Grain goes last and so covers the strip too, but an offset of at most 12 leaves its black
      // and white cells far apart.
      if (picture == Picture::Grain) AddGrain(c, frame);
      return;
    }
  }
}

SubtitleBitmap DrawSubtitle(const SubtitleEvent& e) {
  SubtitleBitmap b;
  b.width = e.w;
  b.height = e.h;
  // Entries are ARGB: 0 and 3 are transparent, 1 is the event's colour, 2 is opaque black for the
  // box behind text.
  b.palette = {0x00000000, e.argb, 0xFF000000, 0x00000000};
  if (e.text.empty()) {
    // Without text the whole bitmap is a solid block of the event's colour.
    b.index.assign(static_cast<std::size_t>(e.w) * e.h, 1);
    return b;
  }
  b.index.assign(static_cast<std::size_t>(e.w) * e.h, 2);
  const int margin = 8;
  // The largest whole scale that fits both ways inside the margins: 4 characters in 320x40 allow
  // 304 / 23 = 13 across but 24 / 7 = 3 down, so 3. The minimum of 1 means long text can still be
  // wider than the bitmap.
  const int scale = std::max(1, std::min((e.w - 2 * margin) / TextWidth(e.text.size(), 1), (e.h - 2 * margin) / 7));
  const int x = (e.w - TextWidth(e.text.size(), scale)) / 2;
  const int y = (e.h - 7 * scale) / 2;
  DrawText(e.text, x, y, scale, [&](int bx, int by, int bw, int bh) {
    // Text that does not fit gets a negative start position, so cells are clipped here to keep the
    // index inside the bitmap.
    for (int yy = std::max(by, 0); yy < std::min(by + bh, e.h); ++yy) {
      for (int xx = std::max(bx, 0); xx < std::min(bx + bw, e.w); ++xx)
        b.index[static_cast<std::size_t>(yy) * e.w + xx] = 1;
    }
  });
  return b;
}

}  // namespace kestrune::gen
