// End to end, headless: a frame hook that paints every picture one colour
// makes the picture drawn on screen (read from the renderer while the play
// thread waits for the position report after drawing) and the snapshot that
// colour.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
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
// Through the conversions to YUV 4:2:0 and the renderer's back to RGB.
constexpr int kTolerance = 8;
constexpr int kR = 230, kG = 120, kB = 20;

bool Near(int r, int g, int b) {
  return std::abs(r - kR) <= kTolerance && std::abs(g - kG) <= kTolerance && std::abs(b - kB) <= kTolerance;
}

TEST(HookPlayback, APaintingHookMakesTheShownPictureItsColour) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kst::test::LoadSystemLibraries();

  kst::test::TPlayerWithEngine player;
  player.OnFileOpen = [](TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
    screenWidth = kWidth;
    screenHeight = kHeight;
  };
  std::atomic<int> hooked{0};
  player.SetHook(true);
  player.OnHook = [&](TCustomPlayer*, TBitmap& bitmap, std::int64_t) {
    for (int r = 0; r < bitmap.Height(); ++r)
      for (int x = 0; x < bitmap.Width(); ++x) {
        std::uint8_t* p = bitmap.ScanLine(r) + 3 * x;
        p[0] = kB;
        p[1] = kG;
        p[2] = kR;
      }
    ++hooked;
  };
  std::vector<std::uint32_t> screen;
  std::atomic<bool> captured{false};
  player.OnPosition = [&](TCustomPlayer* sender, std::int64_t) {
    const TVideoSurface* surface = static_cast<kst::test::TPlayerWithEngine*>(sender)->Surface();
    if (captured || !surface || !surface->Texture) return;
    screen.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    SDL_Rect all{0, 0, kWidth, kHeight};
    if (sdl::SDL_RenderReadPixels(surface->Renderer, &all, SDL_PIXELFORMAT_ARGB8888, screen.data(), kWidth * 4) == 0)
      captured = true;
  };

  ASSERT_TRUE(player.Open(kst::test::Fixture("video_only.mkv"), 0)) << player.LastError();
  const auto deadline = std::chrono::steady_clock::now() + 60s;  // watchdog only
  while (!captured && std::chrono::steady_clock::now() < deadline) ServeMainThreadFor(10ms);
  std::int64_t pts = 0;
  TBitmap& snapshot = player.CurrentPicture(pts);
  ASSERT_EQ(snapshot.Width(), kWidth);
  ASSERT_EQ(snapshot.Height(), kHeight);
  int snapshotOff = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = snapshot.ScanLine(y) + 3 * x;
      snapshotOff += !Near(p[2], p[1], p[0]);
    }
  player.Stop();
  ASSERT_TRUE(captured) << "no picture was drawn";
  EXPECT_GT(hooked.load(), 0);
  EXPECT_GE(pts, 0);

  // The bars, the strip and the moving square are all painted over.
  int off = 0;
  for (std::uint32_t p : screen) off += !Near((p >> 16) & 255, (p >> 8) & 255, p & 255);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(snapshotOff, 0);
}

}  // namespace

namespace {

// A transport stream starts well after zero: the hook's first pictures
// already carry times from the file's start (the start is known before the
// decoder starts), not the stream's raw times.
TEST(HookPlayback, HookedPictureTimesCountFromTheFileStart) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  kst::test::LoadSystemLibraries();
  SetMainThread();

  TFFPlayer player;
  std::mutex mutex;
  std::vector<std::int64_t> times;
  player.SetHook(true);
  player.OnHook = [&](TCustomPlayer*, TBitmap&, std::int64_t pts) {
    std::lock_guard lock(mutex);
    times.push_back(pts);
  };
  ASSERT_TRUE(player.Open(kst::test::Fixture("ts_noservice.ts"), 0)) << player.LastError();
  const auto deadline = std::chrono::steady_clock::now() + 30s;  // watchdog only
  while (std::chrono::steady_clock::now() < deadline) {
    ServeMainThreadFor(10ms);
    std::lock_guard lock(mutex);
    if (times.size() >= 3) break;
  }
  player.Stop();
  std::lock_guard lock(mutex);
  ASSERT_GE(times.size(), 3u);
  // The clip runs at 25 fps from its start: the first pictures lie within
  // its first tenth of a second.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(times[i], -50000) << i;
    EXPECT_LT(times[i], 150000) << i;
  }
}

}  // namespace
