// End to end, headless: a file played by the component is drawn into its
// display rectangle. The pixels are read from the play thread's renderer
// inside an OnPosition handler, while the play thread waits for it right
// after a refresh has drawn the picture.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/video_surface.h"
#include "support/player_with_engine.h"
#include "engine/util/main_thread.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

constexpr int kSide = 320;  // a square surface for a 4:3 picture: black bands above and below

TEST(VideoPlayback, APlayedPictureIsDrawnInsideItsRectangleOnly) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kst::test::LoadSystemLibraries();

  kst::test::TPlayerWithEngine player;
  player.OnFileOpen = [](TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
    screenWidth = kSide;
    screenHeight = kSide;
  };
  std::vector<std::uint32_t> pixels;
  std::atomic<bool> captured{false};
  player.OnPosition = [&](TCustomPlayer* sender, std::int64_t) {
    const TVideoSurface* surface = static_cast<kst::test::TPlayerWithEngine*>(sender)->Surface();
    // The texture exists once a picture has been drawn.
    if (captured || !surface || !surface->Texture) return;
    pixels.assign(static_cast<std::size_t>(kSide) * kSide, 0);
    SDL_Rect all{0, 0, kSide, kSide};
    if (sdl::SDL_RenderReadPixels(surface->Renderer, &all, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kSide * 4) == 0)
      captured = true;
  };

  ASSERT_TRUE(player.Open(kst::test::Fixture("video_only.mkv"), 0)) << player.LastError();
  const auto deadline = std::chrono::steady_clock::now() + 30s;  // watchdog only
  while (!captured && std::chrono::steady_clock::now() < deadline) ServeMainThreadFor(10ms);
  player.Stop();
  ASSERT_TRUE(captured) << "no picture was drawn";

  // 320x240 with square pixels on 320x320: (0, 40) 320x240.
  int outsideLit = 0, insideLit = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const bool lit = (pixels[static_cast<std::size_t>(y) * kSide + x] & 0xFFFFFF) != 0;
      if (y >= 40 && y < 280)
        insideLit += lit;
      else
        outsideLit += lit;
    }
  }
  EXPECT_EQ(outsideLit, 0);
  // Seven of the eight bars are coloured; the black bar and the strip's
  // black cells are not.
  EXPECT_GT(insideLit, 320 * 240 * 6 / 10);
  // The first bar is white (picture row 200: below the moving grey square).
  const std::uint32_t bar = pixels[static_cast<std::size_t>(40 + 200) * kSide + 20];
  EXPECT_GT((bar >> 16) & 255, 200u);
  EXPECT_GT((bar >> 8) & 255, 200u);
  EXPECT_GT(bar & 255, 200u);
}

}  // namespace
