// Drawing the fixtures' pictures and subtitle bitmaps (see fixtures.h for what
// they show).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/gen/fixtures.h"

namespace kestrune::gen {

// A packed RGB24 picture.
struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  Canvas(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {}
  // Fills the part of the rectangle that lies on the canvas.
  void Fill(int x, int y, int w, int h, std::uint32_t rgb_colour);
};

// Draws frame FRAME (counted from 0) of PICTURE at FPS frames per second.
void DrawPicture(Canvas& canvas, Picture picture, std::int64_t frame, int fps);

// A subtitle rectangle as palette indices: 0 transparent, 1 the event's
// colour, 2 opaque black.
struct SubtitleBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;
  std::array<std::uint32_t, 4> palette = {};
};

SubtitleBitmap DrawSubtitle(const SubtitleEvent& event);

}  // namespace kestrune::gen
