// Display: the picture's rectangle in the surface, the waveform's start and
// drawing, the upload of the picture on screen into the surface's texture
// with its subtitle, and the surface made before the first picture. The
// presenter draws from its own picture queue, subtitles and waveform; what
// it drew is read back from SDL's software renderer under the dummy video
// driver.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/picture_queue.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/presenter.h"
#include "engine/playback/subtitle_output.h"
#include "engine/playback/video_display.h"
#include "engine/playback/video_surface.h"
#include "engine/playback/waveform.h"
#include "engine/util/av_owners.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::stream::MakeSubtitle;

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

// What the presenter of one open file draws from: its pictures, subtitles
// and waveform, with the clock and control words it reads.
struct TDrawingParts {
  explicit TDrawingParts(IPlaybackHost& host)
      : Presenter(host, Options, Control, Clock, Stats,
                  TPresenter::TInputs{Pictures, Subtitles, Waveform, AudioQueue, VideoQueue}) {}
  ~TDrawingParts() { Presenter.CloseSurface(); }
  TPlaybackOptions Options;
  TControl Control;
  TMasterClock Clock{Control, 0, scPerPicture, nullptr};
  PlaybackCounters Stats;
  TPictureQueue Pictures;
  TSubtitleOutput Subtitles;
  TWaveform Waveform;
  TPacketQueue AudioQueue{kMaxAudioQueueBytes, [] {}};
  TPacketQueue VideoQueue{kMaxVideoQueueBytes, [] {}};
  TPresenter Presenter;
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

  void SetUp() override { Reopen(); }
  void TearDown() override { parts_.reset(); }

  // The parts of a newly opened file.
  void Reopen() {
    parts_.reset();
    parts_ = std::make_unique<TDrawingParts>(player_);
  }
  TPresenter& Presenter() { return parts_->Presenter; }
  TPictureQueue& Pictures() { return parts_->Pictures; }
  const TVideoSurface& Surface() { return *Presenter().Surface(); }

  // A video stream of this size whose pictures the presenter draws.
  AVStream* VideoStream(int width, int height) {
    if (!input_) input_.reset(ff::avformat_alloc_context());
    AVStream* stream = input_ ? ff::avformat_new_stream(input_.get(), nullptr) : nullptr;
    EXPECT_NE(stream, nullptr);
    if (!stream) return nullptr;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    Pictures().SetStream(stream);
    return stream;
  }

  // Opens the surface at the host's size (SDL's own window: no host window).
  void OpenSurface(int width, int height) {
    player_.SetScreenSize(width, height);
    ASSERT_EQ(Presenter().OpenSurface(), 0);
    ASSERT_NE(Presenter().Surface(), nullptr);
    ASSERT_EQ(Presenter().Width(), width);
    ASSERT_EQ(Presenter().Height(), height);
  }

  // Queues a Width x Height picture of one colour as the decoder does.
  void QueuePicture(int width, int height, int y, int u, int v, double pts = 0) {
    TOverlay* back = Pictures().Back(width, height);
    ASSERT_NE(back, nullptr);
    Fill(*back, y, u, v, true);
    ASSERT_TRUE(Pictures().Queue(TQueuedPicture{pts, Parts().Control.PositionSerial(), false}));
  }
  // ... and puts it on screen as a refresh does.
  void ShowPicture(int width, int height, int y, int u, int v, double pts = 0) {
    QueuePicture(width, height, y, u, v, pts);
    Pictures().ShowQueued();
    Pictures().Free();
  }
  // Refills the picture on screen with one colour, marked changed or not.
  void RefillShown(int y, int u, int v, bool changed) {
    Pictures().WithShown([&](TOverlay* shown, double) {
      ASSERT_NE(shown, nullptr);
      Fill(*shown, y, u, v, changed);
    });
  }
  bool ShownChanged() {
    return Pictures().WithShown([](TOverlay* shown, double) { return shown && shown->Changed; });
  }
  TDrawingParts& Parts() { return *parts_; }

  // What the last present showed.
  void ReadBack() {
    const int w = Presenter().Width(), h = Presenter().Height();
    pixels_.assign(static_cast<std::size_t>(w) * h, 0);
    SDL_Rect all{0, 0, w, h};
    ASSERT_EQ(sdl::SDL_RenderReadPixels(Surface().Renderer, &all, SDL_PIXELFORMAT_ARGB8888, pixels_.data(), w * 4), 0)
        << sdl::SDL_GetError();
  }
  Rgb At(int x, int y) {
    const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * Presenter().Width() + x];
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  }
  bool Black(int x, int y) {
    const Rgb c = At(x, y);
    return c.R == 0 && c.G == 0 && c.B == 0;
  }
  bool White(int x, int y) {
    const Rgb c = At(x, y);
    return c.R == 255 && c.G == 255 && c.B == 255;
  }

  // Fills the overlay with one colour (Y, U, V) and marks it changed or not.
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
  AVInputContextPtr input_;  // owns the streams; outlives the parts
  std::unique_ptr<TDrawingParts> parts_;
  std::vector<std::uint32_t> pixels_;
};

TEST_F(VideoDrawing, PictureFillsItsRectangleAndOnlyChangedPixelsAreUploaded) {
  VideoStream(160, 90);
  OpenSurface(320, 240);
  // BT.601 limited range red: Y 81, U 90, V 240. 16:9 on 320x240: (0,30) 320x180.
  ShowPicture(160, 90, 81, 90, 240);
  Presenter().Display();
  ReadBack();
  const Rgb red = At(160, 120);
  EXPECT_GT(red.R, 200);
  EXPECT_LT(red.G, 60);
  EXPECT_LT(red.B, 60);
  EXPECT_FALSE(Black(0, 30));
  EXPECT_FALSE(Black(319, 209));
  EXPECT_TRUE(Black(0, 29));     // above the rectangle
  EXPECT_TRUE(Black(319, 210));  // below it
  EXPECT_FALSE(ShownChanged());

  // Unchanged pixels are not uploaded again: the texture keeps the red.
  RefillShown(235, 128, 128, /*changed=*/false);
  Presenter().Display();
  ReadBack();
  EXPECT_GT(At(160, 120).R, 200);
  EXPECT_LT(At(160, 120).G, 60);

  // Changed: the white reaches the screen.
  RefillShown(235, 128, 128, /*changed=*/true);
  Presenter().Display();
  ReadBack();
  const Rgb white = At(160, 120);
  EXPECT_GT(white.R, 230);
  EXPECT_GT(white.G, 230);
  EXPECT_GT(white.B, 230);
}

TEST_F(VideoDrawing, NewOverlaySizeGetsANewTextureFilledAtOnce) {
  VideoStream(160, 120);
  OpenSurface(320, 240);
  ShowPicture(160, 120, 81, 90, 240);
  Presenter().Display();

  // A 4:3 picture of another size, not marked changed: its texture is new,
  // so it must be filled all the same (green: Y 145, U 54, V 34).
  ShowPicture(80, 60, 145, 54, 34);
  RefillShown(145, 54, 34, false);
  Presenter().Display();
  EXPECT_EQ(Surface().TextureWidth, 80);
  EXPECT_EQ(Surface().TextureHeight, 60);
  ReadBack();
  const Rgb green = At(160, 120);
  EXPECT_LT(green.R, 60);
  EXPECT_GT(green.G, 200);
  EXPECT_LT(green.B, 60);
}

TEST_F(VideoDrawing, NoPictureOnScreenDrawsNothing) {
  VideoStream(64, 48);
  OpenSurface(64, 48);
  QueuePicture(64, 48, 81, 90, 240);  // queued, not on screen yet
  Presenter().Display();  // must neither crash nor create a texture
  EXPECT_EQ(Surface().Texture, nullptr);
  Pictures().Free();
}

// The ring's subtitle is drawn while a subtitle stream is decoded, and not
// once its queued subtitles were dropped (a seek, a stream change); without
// a subtitle stream the ring is not looked at.
TEST_F(VideoDrawing, TheSubtitleIsDrawnOnlyWhileItsStreamIsDecodedAndNotDropped) {
  struct Case {
    const char* what;
    bool decoding;
    bool dropped;
    bool drawn;
  };
  const Case cases[] = {
      {"no subtitle stream", false, false, false},
      {"a subtitle stream decoded", true, false, true},
      {"its subtitles dropped", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen();
    VideoStream(16, 16);
    OpenSurface(16, 16);
    TSubtitleOutput& subtitles = Parts().Subtitles;
    TSubtitleSlot* slot = subtitles.Ring.WaitForRoom();
    ASSERT_NE(slot, nullptr);
    slot->Pts = 1.0;
    slot->Subtitle = MakeSubtitle(0, 2000, 0, 0, 8, 8, 0xffeb8080u);  // white over (0, 0) 8 x 8
    subtitles.Ring.Publish();
    subtitles.SetDecoding(c.decoding);
    if (c.dropped) subtitles.Ring.DropQueued();
    ShowPicture(16, 16, 100, 128, 128, 1.2);
    Presenter().Display();
    const int luma = Pictures().WithShown([](TOverlay* shown, double) {
      const TPictureView view = OverlayAsPicture(*shown);
      return static_cast<int>(view.Data[0][2 * view.Linesize[0] + 2]);
    });
    EXPECT_EQ(luma, c.drawn ? 235 : 100);
    ReadBack();  // grey Y 100 is R, G and B about 98; white 255
    EXPECT_EQ(At(2, 2).R > 230, c.drawn);
    EXPECT_LT(At(12, 12).R, 120) << "beside the subtitle";
  }
}

// Before the first picture the window and texture are made at the stream's
// size (at 4K that takes 35 ms, which the start would otherwise wait for);
// the first sound waits only until they are checked against the queued
// picture, which gets a texture of its own size if it differs.
TEST_F(VideoDrawing, TheSurfaceIsMadeBeforeTheFirstPictureAndReadyOnlyWithIt) {
  struct TCase {
    const char* Name;
    int Width, Height;
    bool SameTexture;
  } const cases[] = {{"the stream's size", 320, 180, true}, {"another size", 160, 90, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reopen();
    VideoStream(320, 180);
    Presenter().PrepareSurface();
    ASSERT_NE(Presenter().Surface(), nullptr);
    EXPECT_EQ(Surface().TextureWidth, 320);
    EXPECT_EQ(Surface().TextureHeight, 180);
    EXPECT_FALSE(Parts().Clock.SurfaceReady()) << "no picture yet";

    const SDL_Texture* before = Surface().Texture;
    QueuePicture(c.Width, c.Height, 81, 90, 240);
    Presenter().PrepareSurface();
    EXPECT_TRUE(Parts().Clock.SurfaceReady());
    EXPECT_EQ(Surface().TextureWidth, c.Width);
    EXPECT_EQ(Surface().TextureHeight, c.Height);
    if (c.SameTexture) {
      EXPECT_EQ(Surface().Texture, before) << "the early texture serves";
    }
    Pictures().Free();
  }
}

// ---- Waveform

constexpr int N = kWaveSampleCount;

// Writes the ring as the audio callback does, from its write index on,
// until the index stands at Index: sample i of the ring holds Value(i).
void WriteRingUpTo(TWaveform& waveform, int index, const std::function<int(int)>& value) {
  std::vector<std::int16_t> samples;
  for (int i = waveform.Index(); i != index; i = (i + 1) % N) samples.push_back(static_cast<std::int16_t>(value(i)));
  waveform.Write(samples.data(), static_cast<int>(samples.size() * 2));
  ASSERT_EQ(waveform.Index(), index);
}

// The whole ring written, interleaved channels each at its value; the write
// index left at Index.
void FillRing(TWaveform& waveform, const std::vector<int>& perChannel, int index) {
  const auto value = [&](int i) { return perChannel[static_cast<std::size_t>(i) % perChannel.size()]; };
  WriteRingUpTo(waveform, (waveform.Index() + N - 1) % N, value);
  WriteRingUpTo(waveform, index, value);
}

TEST_F(VideoDrawing, WaveformStartLooksBackFromTheSoundHeardNow) {
  // No zero crossing anywhere: the start is where the sound heard now was
  // written, the write index - delay × channels, with delay in sample frames.
  TWaveform& waveform = Parts().Waveform;
  FillRing(waveform, {1000, 1000}, 60000);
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
    waveform.SetCallbackTime(c.sinceCallbackUs ? now - c.sinceCallbackUs : 0);
    const int expected = ((60000 - c.delayFrames * 2) % N + N) % N;
    EXPECT_EQ(WaveformStart(waveform, c.pendingBytes, 320, now, 2, 48000), expected);
  }
}

TEST_F(VideoDrawing, WaveformOfASineStandsStillOnItsZeroCrossing) {
  // One channel, a sine of 50 samples per period.
  constexpr int kPeriod = 50;
  TWaveform& waveform = Parts().Waveform;
  const auto sine = [](int i) {
    return static_cast<int>(std::lround(12000 * std::sin(2 * std::numbers::pi * (i + 0.25) / kPeriod)));
  };
  WriteRingUpTo(waveform, N - 1, sine);
  WriteRingUpTo(waveform, 0, sine);
  int phase = -1;
  for (int index : {10000, 10017, 20033, 131000, 7}) {
    SCOPED_TRACE(index);
    WriteRingUpTo(waveform, index, sine);
    const int start = WaveformStart(waveform, 0, 200, 0, 1, 48000);
    const int looked = ((index - 200) % N + N) % N;  // where the search begins
    EXPECT_LT((looked - start + N) % N, 1000);       // found within the last 1000 samples
    // The sign changes between start + 4 and start + 5, with the values
    // falling there (drawn downwards-positive, the trace rises on screen).
    EXPECT_GT(waveform.Sample(start + 4), 0);
    EXPECT_LT(waveform.Sample(start + 5), 0);
    // The same point of the period every time: the drawing stands still.
    if (phase < 0) phase = start % kPeriod;
    EXPECT_EQ(start % kPeriod, phase);
  }
}

TEST_F(VideoDrawing, WaveformDrawsOneRowPerChannelAndASeparator) {
  // A file without pictures: its sound is drawn.
  Parts().Clock.SetAudio(true);
  Parts().Clock.SetAudioFormat(48000, 2);
  Parts().Waveform.SetShown(true);
  OpenSurface(320, 200);
  // Left half scale up, right half scale down: rows of 100, h2 = 45, so
  // left columns of (16384 × 45) >> 15 = 22 below the centre at 50, right
  // columns of 23 above the centre at 150 (the shift rounds down).
  FillRing(Parts().Waveform, {16384, -16384}, 4000);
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

  Presenter().Display();
  ReadBack();
  for (int x : {0, 159, 319}) EXPECT_EQ(whiteRowsAt(x), expected) << x;

  // Paused: drawn again from the last start although the ring moved by an
  // odd count, which would otherwise swap the channels' rows.
  Parts().Control.SetPaused(true);
  WriteRingUpTo(Parts().Waveform, 9001, [](int i) { return i % 2 ? -16384 : 16384; });
  Presenter().Display();
  ReadBack();
  EXPECT_EQ(whiteRowsAt(7), expected);
  Parts().Control.SetPaused(false);
  Presenter().Display();
  ReadBack();
  EXPECT_NE(whiteRowsAt(7), expected);
}

}  // namespace
