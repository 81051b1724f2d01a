// Display: the picture's rectangle in the surface, the waveform's start and
// drawing, and the upload of the overlay into the surface's texture. Drawing
// is read back from SDL's software renderer under the dummy video driver.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/video_display.h"
#include "engine/playback/video_surface.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;

namespace {

TEST(VideoDisplayRect, FitsThePictureWithItsAspectCentredAndEven) {
  struct Case {
    const char* what;
    AVRational streamSar, codecSar;
    int width, height;  // picture
    int surfaceWidth, surfaceHeight;
    TDisplayRect rect;
  };
  const Case cases[] = {
      {"16:9 square pixels, letterboxed", {1, 1}, {0, 1}, 1280, 720, 640, 480, {0, 60, 640, 360}},
      {"3:2 square pixels; 266.67 rounds to 267, made even", {0, 1}, {0, 1}, 720, 480, 400, 400, {0, 67, 400, 266}},
      {"4:3 into a wide surface, pillarboxed", {1, 1}, {1, 1}, 640, 480, 800, 480, {80, 0, 640, 480}},
      {"stream SAR 0 falls back to the codec's 8:9", {0, 1}, {8, 9}, 720, 480, 640, 480, {0, 0, 640, 480}},
      {"stream SAR wins over the codec's", {32, 27}, {8, 9}, 720, 480, 640, 480, {0, 60, 640, 360}},
      {"both SAR 0: square pixels", {0, 1}, {0, 0}, 720, 480, 640, 480, {0, 27, 640, 426}},
      {"negative SAR: square pixels", {-1, 1}, {0, 1}, 720, 480, 640, 480, {0, 27, 640, 426}},
      {"a zero denominator is not a ratio", {1, 0}, {0, 1}, 720, 480, 640, 480, {0, 27, 640, 426}},
      {"odd surface height: 401.33 rounds to 401, made even", {1, 1}, {0, 1}, 320, 240, 800, 301, {200, 0, 400, 301}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float aspect = PictureAspect(c.streamSar, c.codecSar, c.width, c.height);
    const TDisplayRect r = FitPicture(aspect, c.surfaceWidth, c.surfaceHeight);
    EXPECT_EQ(r.X, c.rect.X);
    EXPECT_EQ(r.Y, c.rect.Y);
    EXPECT_EQ(r.W, c.rect.W);
    EXPECT_EQ(r.H, c.rect.H);
  }
}

// ---- Drawing on the dummy video driver

struct Rgb {
  int R = 0, G = 0, B = 0;
};

class VideoDrawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kst::test::LoadSystemLibraries();
    sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(sdl::SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << sdl::SDL_GetError();
  }
  static void TearDownTestSuite() { sdl::SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  void SetUp() override { state_.Host = &player_; }
  void TearDown() override { state_.Presenter.Surface.reset(); }

  // Opens the surface at the host's size (SDL's own window: no host window).
  void OpenSurface(int width, int height) {
    player_.SetScreenSize(width, height);
    ASSERT_EQ(OpenVideoSurface(state_), 0);
    ASSERT_NE(state_.Presenter.Surface, nullptr);
    ASSERT_EQ(state_.Presenter.Width, width);
    ASSERT_EQ(state_.Presenter.Height, height);
  }

  // What the last present showed.
  void ReadBack() {
    const int w = state_.Presenter.Width, h = state_.Presenter.Height;
    pixels_.assign(static_cast<std::size_t>(w) * h, 0);
    SDL_Rect all{0, 0, w, h};
    ASSERT_EQ(sdl::SDL_RenderReadPixels(state_.Presenter.Surface->Renderer, &all, SDL_PIXELFORMAT_ARGB8888,
                                        pixels_.data(), w * 4),
              0)
        << sdl::SDL_GetError();
  }
  Rgb At(int x, int y) const {
    const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * state_.Presenter.Width + x];
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  }
  bool Black(int x, int y) const {
    const Rgb c = At(x, y);
    return c.R == 0 && c.G == 0 && c.B == 0;
  }
  bool White(int x, int y) const {
    const Rgb c = At(x, y);
    return c.R == 255 && c.G == 255 && c.B == 255;
  }

  // Fills the slot's overlay with one colour (Y, U, V) and marks it changed or not.
  static void Fill(TOverlay& overlay, int y, int u, int v, bool changed) {
    const TPictureView view = OverlayAsPicture(overlay);
    const int values[3] = {y, u, v};
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? overlay.Height : (overlay.Height + 1) / 2;
      const int cols = p == 0 ? overlay.Width : (overlay.Width + 1) / 2;
      for (int r = 0; r < rows; ++r) std::memset(view.Data[p] + r * view.Linesize[p], values[p], cols);
    }
    overlay.Changed = changed;
  }

  kst::test::stream::TFakeHost player_;
  PlaybackState state_;
  std::vector<std::uint32_t> pixels_;
};

TEST_F(VideoDrawing, PictureFillsItsRectangleAndOnlyChangedPixelsAreUploaded) {
  OpenSurface(320, 240);
  PictureSlot& slot = state_.Video.Pictures[state_.Video.PictureReadIndex];
  slot.Shown = CreateOverlay(160, 90);
  ASSERT_NE(slot.Shown, nullptr);

  // BT.601 limited range red: Y 81, U 90, V 240. 16:9 on 320x240: (0,30) 320x180.
  Fill(*slot.Shown, 81, 90, 240, /*changed=*/true);
  DisplayPicture(state_);
  ReadBack();
  const Rgb red = At(160, 120);
  EXPECT_GT(red.R, 200);
  EXPECT_LT(red.G, 60);
  EXPECT_LT(red.B, 60);
  EXPECT_FALSE(Black(0, 30));
  EXPECT_FALSE(Black(319, 209));
  EXPECT_TRUE(Black(0, 29));     // above the rectangle
  EXPECT_TRUE(Black(319, 210));  // below it
  EXPECT_FALSE(slot.Shown->Changed);

  // Unchanged pixels are not uploaded again: the texture keeps the red.
  Fill(*slot.Shown, 235, 128, 128, /*changed=*/false);
  DisplayPicture(state_);
  ReadBack();
  EXPECT_GT(At(160, 120).R, 200);
  EXPECT_LT(At(160, 120).G, 60);

  // Changed: the white reaches the screen.
  Fill(*slot.Shown, 235, 128, 128, /*changed=*/true);
  DisplayPicture(state_);
  ReadBack();
  const Rgb white = At(160, 120);
  EXPECT_GT(white.R, 230);
  EXPECT_GT(white.G, 230);
  EXPECT_GT(white.B, 230);
}

TEST_F(VideoDrawing, NewOverlaySizeGetsANewTextureFilledAtOnce) {
  OpenSurface(320, 240);
  PictureSlot& slot = state_.Video.Pictures[state_.Video.PictureReadIndex];
  slot.Shown = CreateOverlay(160, 120);
  ASSERT_NE(slot.Shown, nullptr);
  Fill(*slot.Shown, 81, 90, 240, true);
  DisplayPicture(state_);

  // A 4:3 picture of another size, not marked changed: its texture is new,
  // so it must be filled all the same (green: Y 145, U 54, V 34).
  slot.Shown = CreateOverlay(80, 60);
  ASSERT_NE(slot.Shown, nullptr);
  Fill(*slot.Shown, 145, 54, 34, false);
  DisplayPicture(state_);
  EXPECT_EQ(state_.Presenter.Surface->TextureWidth, 80);
  EXPECT_EQ(state_.Presenter.Surface->TextureHeight, 60);
  ReadBack();
  const Rgb green = At(160, 120);
  EXPECT_LT(green.R, 60);
  EXPECT_GT(green.G, 200);
  EXPECT_LT(green.B, 60);
}

TEST_F(VideoDrawing, SlotWithoutOverlayDrawsNothing) {
  OpenSurface(64, 48);
  state_.Video.Pictures[0].Shown.reset();
  DisplayPicture(state_);  // must neither crash nor create a texture
  EXPECT_EQ(state_.Presenter.Surface->Texture, nullptr);
}

// Before the first picture the window and texture are made at the stream's
// size (at 4K that takes 35 ms, which the start would otherwise wait for);
// the first sound waits only until they are checked against the queued
// picture, which gets a texture of its own size if it differs.
TEST_F(VideoDrawing, TheSurfaceIsMadeBeforeTheFirstPictureAndReadyOnlyWithIt) {
  AVInputContextPtr input(ff::avformat_alloc_context());
  ASSERT_TRUE(input);
  AVStream* video = ff::avformat_new_stream(input.get(), nullptr);
  ASSERT_NE(video, nullptr);
  video->codecpar->width = 320;
  video->codecpar->height = 180;
  state_.Video.Stream.store(video);
  PictureSlot& slot = state_.Video.Pictures[state_.Video.PictureReadIndex];

  PrepareVideoSurface(state_);
  ASSERT_NE(state_.Presenter.Surface, nullptr);
  EXPECT_EQ(state_.Presenter.Surface->TextureWidth, 320);
  EXPECT_EQ(state_.Presenter.Surface->TextureHeight, 180);
  EXPECT_FALSE(state_.Presenter.SurfaceReady.load()) << "no picture yet";

  struct TCase {
    const char* Name;
    int Width, Height;
    bool SameTexture;
  } const cases[] = {{"the stream's size", 320, 180, true}, {"another size", 160, 90, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    state_.Presenter.SurfaceReady.store(false);
    const SDL_Texture* before = state_.Presenter.Surface->Texture;
    slot.Overlay = CreateOverlay(c.Width, c.Height);
    ASSERT_NE(slot.Overlay, nullptr);
    PrepareVideoSurface(state_);
    EXPECT_TRUE(state_.Presenter.SurfaceReady.load());
    EXPECT_EQ(state_.Presenter.Surface->TextureWidth, c.Width);
    EXPECT_EQ(state_.Presenter.Surface->TextureHeight, c.Height);
    if (c.SameTexture) EXPECT_EQ(state_.Presenter.Surface->Texture, before) << "the early texture serves";
  }
  slot.Overlay.reset();
  state_.Video.Stream.store(nullptr);
}

// ---- Waveform

constexpr int N = kWaveSampleCount;

void FillRing(PlaybackState& state, int channels, const std::vector<int>& perChannel) {
  for (int i = 0; i < N; ++i)
    state.Audio.WaveSamples[i].store(static_cast<std::int16_t>(perChannel[static_cast<std::size_t>(i % channels)]));
}

TEST_F(VideoDrawing, WaveformStartLooksBackFromTheSoundHeardNow) {
  // No zero crossing anywhere: the start is where the sound heard now was
  // written, WaveIndex - delay × channels, with delay in sample frames.
  FillRing(state_, 2, {1000, 1000});
  state_.Presenter.Width = 320;
  state_.Audio.WaveIndex = 60000;
  struct Case {
    const char* what;
    int pendingBytes;
    std::int64_t sinceCallbackUs;  // 0: no callback yet
    int delayFrames;
  };
  const Case cases[] = {
      {"nothing pending: at least the surface width", 0, 0, 320},
      {"pending bytes, minus half the width", 40000, 0, 10000 - 160},
      {"time since the callback at 48 kHz", 40000, 4000, 10000 + 192 - 160},
      // 70000 µs taken as a signed 16-bit number is 4464 µs (214 frames).
      {"time difference in 16 bits", 40000, 70000, 10000 + 214 - 160},
      // 40000 µs as signed 16 bits is -25536 µs: -1225 frames.
      {"negative in 16 bits", 40000, 40000, 10000 - 1225 - 160},
  };
  const std::int64_t now = 5000000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.Audio.OutputSize = c.pendingBytes;
    state_.Audio.OutputIndex = 0;
    state_.Audio.CallbackTime = c.sinceCallbackUs ? now - c.sinceCallbackUs : 0;
    const int expected = ((60000 - c.delayFrames * 2) % N + N) % N;
    EXPECT_EQ(WaveformStart(state_, now, 2, 48000), expected);
  }
  state_.Audio.CallbackTime = 0;
  state_.Audio.OutputSize = 0;
}

TEST_F(VideoDrawing, WaveformOfASineStandsStillOnItsZeroCrossing) {
  // One channel, a sine of 50 samples per period.
  constexpr int kPeriod = 50;
  for (int i = 0; i < N; ++i)
    state_.Audio.WaveSamples[i].store(static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * (i + 0.25) / kPeriod))));
  state_.Presenter.Width = 200;
  int phase = -1;
  for (int index : {10000, 10017, 20033, 131000, 7}) {
    SCOPED_TRACE(index);
    state_.Audio.WaveIndex = index;
    const int start = WaveformStart(state_, 0, 1, 48000);
    const int looked = ((index - 200) % N + N) % N;  // where the search begins
    EXPECT_LT((looked - start + N) % N, 1000);       // found within the last 1000 samples
    // The sign changes between start + 4 and start + 5, with the values
    // falling there (drawn downwards-positive, the trace rises on screen).
    const int b = state_.Audio.WaveSamples[(start + 4) % N].load();
    const int c = state_.Audio.WaveSamples[(start + 5) % N].load();
    EXPECT_GT(b, 0);
    EXPECT_LT(c, 0);
    // The same point of the period every time: the drawing stands still.
    if (phase < 0) phase = start % kPeriod;
    EXPECT_EQ(start % kPeriod, phase);
  }
}

TEST_F(VideoDrawing, WaveformDrawsOneRowPerChannelAndASeparator) {
  OpenSurface(320, 200);
  state_.Audio.Channels = 2;
  state_.Audio.SampleRate = 48000;
  // Left half scale up, right half scale down: rows of 100, h2 = 45, so
  // left columns of (16384 × 45) >> 15 = 22 below the centre at 50, right
  // columns of 23 above the centre at 150 (the shift rounds down).
  FillRing(state_, 2, {16384, -16384});
  state_.Audio.WaveIndex = 4000;
  // Rows of white in one column, top to bottom.
  const auto whiteRowsAt = [&](int x) {
    std::vector<int> rows;
    for (int y = 0; y < 200; ++y) {
      if (White(x, y))
        rows.push_back(y);
      else
        EXPECT_TRUE(Black(x, y)) << x << "," << y;
    }
    return rows;
  };
  std::vector<int> expected;
  for (int y = 50; y < 72; ++y) expected.push_back(y);    // channel 0
  expected.push_back(100);                                 // separator
  for (int y = 127; y < 150; ++y) expected.push_back(y);  // channel 1

  DisplayWaveform(state_);
  ReadBack();
  for (int x : {0, 159, 319}) EXPECT_EQ(whiteRowsAt(x), expected) << x;

  // Paused: drawn again from the last start although the ring moved by an
  // odd count, which would otherwise swap the channels' rows.
  state_.Paused = 1;
  state_.Audio.WaveIndex = 9001;
  DisplayWaveform(state_);
  ReadBack();
  EXPECT_EQ(whiteRowsAt(7), expected);
  state_.Paused = 0;
  DisplayWaveform(state_);
  ReadBack();
  EXPECT_NE(whiteRowsAt(7), expected);
}

}  // namespace
