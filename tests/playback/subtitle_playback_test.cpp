// End to end, headless: dvdsub.mkv (flat grey 320x240; a red 200x40 block at
// (60, 180) from 1.0 to 2.0 s, a white 120x32 block at (100, 40) from 2.5 to
// 3.5 s) played with its subtitle stream. The picture drawn on screen is read
// from the renderer while the play thread waits for the position report
// after drawing it; the snapshot is taken paused, once the slot holds the
// picture whose time was last reported (the one on screen: only shown
// pictures carry subtitles).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/video_surface.h"
#include "support/player_with_engine.h"
#include "engine/util/main_thread.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr auto kWatchdog = 60s;
// Through palette conversion, blending and the conversion back to RGB.
constexpr int kTolerance = 8;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kGrey{128, 128, 128}, kRed{255, 0, 0}, kWhite{255, 255, 255};

bool Near(const std::uint8_t* bgr, Rgb c) {
  return std::abs(bgr[2] - c.r) <= kTolerance && std::abs(bgr[1] - c.g) <= kTolerance &&
         std::abs(bgr[0] - c.b) <= kTolerance;
}

bool ServeUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ServeMainThreadFor(10ms);
  }
  return true;
}

class SubtitlePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kst::test::LoadSystemLibraries();
    if (HasFatalFailure()) return;
    // The first subtitle stream is chosen at open, so none of its packets
    // is read past before it is open.
    player.WantedSubtitleStream = 0;
    player.OnFileOpen = [](TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
      screenWidth = kWidth;  // one surface pixel per picture pixel
      screenHeight = kHeight;
    };
    player.OnPosition = [this](TCustomPlayer* sender, std::int64_t pts) {
      lastPosition = pts;
      if (!screen.empty() || pts < 1300000 || pts > 1700000) return;
      const TVideoSurface* surface = static_cast<kst::test::TPlayerWithEngine*>(sender)->Surface();
      if (!surface || !surface->Texture) return;
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
      SDL_Rect all{0, 0, kWidth, kHeight};
      if (sdl::SDL_RenderReadPixels(surface->Renderer, &all, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kWidth * 4) ==
          0) {
        screen = std::move(pixels);
        screenTime = pts;
      }
    };
  }
  void TearDown() override { player.Stop(); }

  // Pauses once the position reached AT and returns the snapshot of the
  // picture on screen, with its time in Pts; playback goes on afterwards.
  TBitmap& SnapshotAt(std::int64_t atUs, std::int64_t& pts) {
    EXPECT_TRUE(ServeUntil([&] { return lastPosition >= atUs; })) << "playback did not reach " << atUs;
    player.Pause();
    TBitmap* picture = nullptr;
    EXPECT_TRUE(ServeUntil([&] {
      picture = &player.CurrentPicture(pts);
      return pts == lastPosition;
    })) << "the slot never held the picture on screen";
    return *picture;
  }

  kst::test::TPlayerWithEngine player;
  std::int64_t lastPosition = -1;  // user-interface thread only
  std::vector<std::uint32_t> screen;
  std::int64_t screenTime = 0;
};

TEST_F(SubtitlePlayback, SnapshotsShowEachSubtitleAtItsPlaceAndTime) {
  ASSERT_TRUE(player.Open(kst::test::Fixture("dvdsub.mkv"), 0)) << player.LastError();
  ASSERT_EQ(player.SubtitleStreamIndex(), 2);
  struct Case {
    std::int64_t atUs;
    Rgb lower, upper;  // at the centres of the red and the white block
  };
  const Case cases[] = {
      {500000, kGrey, kGrey},    // before the first
      {1500000, kRed, kGrey},    // the red block
      {3000000, kGrey, kWhite},  // the red one expired, the white one shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "snapshot at " << c.atUs);
    std::int64_t pts = 0;
    TBitmap& picture = SnapshotAt(c.atUs, pts);
    ASSERT_EQ(picture.Width(), kWidth);
    ASSERT_EQ(picture.Height(), kHeight);
    EXPECT_GE(pts, c.atUs);
    EXPECT_LT(pts, c.atUs + 500000);
    EXPECT_TRUE(Near(picture.ScanLine(200) + 3 * 160, c.lower));
    EXPECT_TRUE(Near(picture.ScanLine(56) + 3 * 160, c.upper));
    // Just outside the blocks, and far from them: the grey picture.
    for (const auto& [x, y] : {std::pair{58, 200}, std::pair{262, 200}, std::pair{160, 178}, std::pair{98, 56},
                               std::pair{10, 10}, std::pair{300, 120}})
      EXPECT_TRUE(Near(picture.ScanLine(y) + 3 * x, kGrey)) << x << "," << y;
    if (c.lower.r == 255 && c.lower.g == 0) {
      // The block's corners are in place.
      EXPECT_TRUE(Near(picture.ScanLine(181) + 3 * 61, kRed));
      EXPECT_TRUE(Near(picture.ScanLine(218) + 3 * 258, kRed));
    }
    player.PauseResume();
  }
}

TEST_F(SubtitlePlayback, TheDrawnPictureCarriesTheSubtitle) {
  ASSERT_TRUE(player.Open(kst::test::Fixture("dvdsub.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(ServeUntil([&] { return !screen.empty(); })) << "no picture drawn between 1.3 and 1.7 s";
  auto at = [&](int x, int y) {
    const std::uint32_t p = screen[static_cast<std::size_t>(y) * kWidth + x];
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  };
  auto near = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
  };
  SCOPED_TRACE(testing::Message() << "drawn at " << screenTime);
  EXPECT_TRUE(near(at(160, 200), kRed));
  EXPECT_TRUE(near(at(61, 181), kRed));
  EXPECT_TRUE(near(at(58, 200), kGrey));
  EXPECT_TRUE(near(at(160, 56), kGrey));
}

}  // namespace
