// The overlay: one buffer holding three disjoint YV12 planes, and its view
// in the library's Y, U, V order.
#include <gtest/gtest.h>

#include "engine/playback/overlay.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

TEST(OverlayTest, PlanesAreDisjointAndTheViewSwapsChroma) {
  LoadSystemLibraries();
  struct TSize {
    int Width, Height, ChromaWidth, ChromaHeight;
  } const sizes[] = {{1, 1, 1, 1}, {5, 3, 3, 2}, {320, 240, 160, 120}, {321, 241, 161, 121}};
  for (const TSize& s : sizes) {
    SCOPED_TRACE(std::to_string(s.Width) + "x" + std::to_string(s.Height));
    std::unique_ptr<TOverlay> overlay = CreateOverlay(s.Width, s.Height);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->Width, s.Width);
    EXPECT_EQ(overlay->Height, s.Height);
    const int widths[3] = {s.Width, s.ChromaWidth, s.ChromaWidth};
    const int heights[3] = {s.Height, s.ChromaHeight, s.ChromaHeight};
    // Every plane filled to its last byte keeps its own value.
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(overlay->Pitches[p], widths[p]);
      for (int y = 0; y < heights[p]; ++y)
        std::fill_n(overlay->Pixels[p] + y * overlay->Pitches[p], widths[p], static_cast<std::uint8_t>(p + 1));
    }
    for (int p = 0; p < 3; ++p) {
      const std::uint8_t* last = overlay->Pixels[p] + (heights[p] - 1) * overlay->Pitches[p] + widths[p] - 1;
      EXPECT_EQ(overlay->Pixels[p][0], p + 1);
      EXPECT_EQ(*last, p + 1);
    }
    const TPictureView view = OverlayAsPicture(*overlay);
    EXPECT_EQ(view.Data[0], overlay->Pixels[0]);
    EXPECT_EQ(view.Data[1], overlay->Pixels[2]);  // U
    EXPECT_EQ(view.Data[2], overlay->Pixels[1]);  // V
    EXPECT_EQ(view.Linesize[1], overlay->Pitches[2]);
    EXPECT_EQ(view.Linesize[2], overlay->Pitches[1]);
  }
  EXPECT_EQ(CreateOverlay(0, 10), nullptr);
}

}  // namespace
}  // namespace kst::test::stream
