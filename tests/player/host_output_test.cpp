// Pictures the host draws itself (voHost), through the component and a fake
// host: each picture comes once and in order (the generator's frame-index
// strip read off its luma), stays as it was while the host holds it and goes
// when the host lets it go; none comes after psStop, and SDL's video never
// starts. The snapshot, the hook and the timing stay those of SDL's output;
// a file without pictures arrives as its waveform, at the host's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/playback_engine.h"
#include "engine/playback/presenter.h"
#include "engine/player/player_core.h"
#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kFrameUs = 40000;  // the fixtures' 25 fps
constexpr std::uint8_t kBlack = 16, kWhite = 235, kGrey = 128;

// The frame index in the generator's strip (as test::StripIndex reads a bitmap).
int FrameIndex(const TVideoFrame& frame) {
  const int row = (frame.Height / 15 & ~1) / 2;
  const int cell = frame.Width / 16;
  const std::uint8_t* line = frame.Planes[0] + static_cast<std::ptrdiff_t>(row) * frame.Strides[0];
  int index = 0;
  for (int i = 0; i < 16; ++i) index = index << 1 | (line[i * cell + cell / 2] > 128);
  return index;
}

// A fake host: it takes each frame on the play thread, reads it, and keeps
// the ones Keep asks for (the rest it lets go at once).
class HostDrawnOutput : public test::TRecordedPlayerTest {
 protected:
  struct THanded {
    int Index = -1;  // -1: a waveform
    std::int64_t Pts = 0;
    int Width = 0, Height = 0;
    std::weak_ptr<const TVideoFrame> Frame;
  };

  void SetUp() override {
    TRecordedPlayerTest::SetUp();
    player.SetVideoOutput(voHost);
    player.SetOnVideoFrame([this](TCustomPlayer*, const TVideoFramePtr& frame) {
      std::lock_guard lock(mutex_);
      handed_.push_back({frame->Waveform ? -1 : FrameIndex(*frame), frame->Pts, frame->Width, frame->Height, frame});
      if (Keep && Keep(*frame, handed_.size())) kept_.push_back(frame);
      offTestThread_ = offTestThread_ && std::this_thread::get_id() != testThread_;
      videoStarted_ = videoStarted_ || sdl::SDL_WasInit(SDL_INIT_VIDEO) != 0;
    });
  }
  void TearDown() override { player.Stop(true); }

  std::vector<THanded> Handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }
  std::size_t HandedCount() {
    std::lock_guard lock(mutex_);
    return handed_.size();
  }
  std::vector<TVideoFramePtr> Kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }
  void LetKeptGo() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }
  bool OnlyOnPlayThread() {
    std::lock_guard lock(mutex_);
    return offTestThread_;
  }
  bool VideoStarted() {
    std::lock_guard lock(mutex_);
    return videoStarted_;
  }
  bool PlayToEnd() {
    return test::ServeUntil([&] { return events.FindState(psEnd) >= 0; }, 20s) &&
           test::ServeUntil([&] {
             const TStatistics s = player.GetStatistics();
             return s.PicturesShown + s.PicturesDropped >= s.PicturesDecoded;
           });
  }

  std::function<bool(const TVideoFrame&, std::size_t count)> Keep;

 private:
  std::mutex mutex_;
  std::vector<THanded> handed_;
  std::vector<TVideoFramePtr> kept_;
  const std::thread::id testThread_ = std::this_thread::get_id();
  bool offTestThread_ = true;
  bool videoStarted_ = false;
};

// Every other frame is held to the end: a held one must keep its pixels
// while the engine decodes on, wherever they are (borrowed from the decoder;
// the overlay's own memory the hook drew into; a copy a subtitle was blended
// into), and every one let go must be gone.
TEST_F(HostDrawnOutput, EachPictureComesOnceInOrderAndStaysWhileHeld) {
  struct TCase {
    const char* Name;
    const char* File;
    bool Hook, Subtitle;
  } const cases[] = {{"borrowed from the decoder", "av_mkv.mkv", false, false},
                     {"hooked: the overlay's own pixels", "av_mkv.mkv", true, false},
                     {"a green subtitle block blended in from 0.5 to 1.5 s", "sub_first.mkv", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool hook = c.Hook;
    std::mutex hookMutex;
    std::vector<int> hooked;
    player.OnHook = [&](TCustomPlayer*, TBitmap& bitmap, std::int64_t) {
      std::lock_guard lock(hookMutex);
      hooked.push_back(test::StripIndex(bitmap));
    };
    player.SetHook(hook);
    events.Clear();
    const std::size_t before = HandedCount();
    Keep = [before](const TVideoFrame&, std::size_t count) { return (count - before) % 2 == 1; };

    if (c.Subtitle) player.WantedSubtitleStream = 0;
    ASSERT_TRUE(player.Open(test::Fixture(c.File), 0)) << player.LastError();
    ASSERT_TRUE(PlayToEnd()) << "never ended";
    const TStatistics s = player.GetStatistics();
    TPlaybackEngine* engine = TPlayerAccess::Core(player).Engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Presenter().Surface(), nullptr) << "no SDL surface for the host's drawing";
    EXPECT_FALSE(VideoStarted()) << "SDL's video was started";
    EXPECT_TRUE(OnlyOnPlayThread());

    std::vector<THanded> all = Handed();
    const std::vector<THanded> handed(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(handed.size(), s.PicturesShown) << FormatStatistics(s);
    ASSERT_GE(handed.size(), 20u) << FormatStatistics(s);
    // Under load the decoder may leave pictures out (and the presenter skip
    // late ones): then the indices only rise.
    const bool everyPicture = s.PicturesDropped == 0 && s.PicturesShown == s.PicturesDecoded;
    for (std::size_t i = 0; i < handed.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(handed[i].Width, 320);
      EXPECT_EQ(handed[i].Height, 240);
      EXPECT_NEAR(static_cast<double>(handed[i].Pts), static_cast<double>(handed[i].Index * kFrameUs), 1000.0);
      if (i > 0) {
        EXPECT_GT(handed[i].Index, handed[i - 1].Index) << "out of order or twice";
      }
      if (everyPicture) {
        EXPECT_EQ(handed[i].Index, static_cast<int>(i)) << "a picture left out";
      }
    }
    if (hook) {
      // Each picture shown was hooked, in the same order (a late one may
      // be hooked and then skipped).
      std::lock_guard lock(hookMutex);
      std::size_t h = 0;
      for (const THanded& shown : handed) {
        while (h < hooked.size() && hooked[h] != shown.Index) ++h;
        EXPECT_LT(h, hooked.size()) << "picture " << shown.Index << " was shown but not hooked in its place";
      }
      if (everyPicture) {
        EXPECT_EQ(hooked.size(), handed.size());
      }
    }

    // What the host held is as it was handed; what it let go is gone, the
    // one on screen aside (CurrentVideoFrame holds it).
    std::vector<TVideoFramePtr> kept = Kept();
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const int index = handed[k * 2].Index;
      EXPECT_EQ(FrameIndex(*kept[k]), index) << "a held picture was written over";
      EXPECT_EQ(kept[k]->Pts, handed[k * 2].Pts);
      if (!c.Subtitle) continue;
      // The block's middle (160, 196), on the magenta bar: green there has
      // its blue difference far down, magenta far up.
      const std::int64_t pts = kept[k]->Pts;
      const int u = kept[k]->Planes[1][98 * kept[k]->Strides[1] + 80];
      if (pts > 600000 && pts < 1400000) {
        EXPECT_LT(u, 100) << "no subtitle at " << pts;
      } else if (pts < 400000 || pts > 1600000) {
        EXPECT_GT(u, 150) << "a subtitle at " << pts;
      }
    }
    EXPECT_EQ(player.CurrentVideoFrame(), handed.back().Frame.lock());
    for (std::size_t i = 1; i + 1 < handed.size(); i += 2)
      EXPECT_TRUE(handed[i].Frame.expired()) << "picture " << i << " was let go by the host, not by the engine";

    // The snapshot is the picture on screen.
    std::int64_t pts = -1;
    EXPECT_EQ(test::StripIndex(player.CurrentPicture(pts)), handed.back().Index);
    EXPECT_EQ(pts, handed.back().Pts);

    player.Stop(true);
    EXPECT_EQ(HandedCount(), before + handed.size()) << "a picture came after psStop";
    EXPECT_EQ(player.CurrentVideoFrame(), nullptr);
    // The held pictures outlive the file.
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(FrameIndex(*kept[k]), handed[k * 2].Index);
    LetKeptGo();
    kept.clear();
    for (const THanded& h : handed) EXPECT_TRUE(h.Frame.expired()) << "the engine still holds a picture";

    // The timing is that of the engine, whichever way the pixels go: told once.
    if (test::kTimingMeasurable && &c == &cases[0]) {
      EXPECT_LE(s.AvP95Ms, 5.0) << FormatStatistics(s);
      EXPECT_LE(s.AvMaxMs, 20.0) << FormatStatistics(s);
      EXPECT_EQ(s.PicturesDropped, 0u) << FormatStatistics(s);
    }
    player.SetHook(false);
    player.OnHook = nullptr;
  }
}

// The pixels' shape comes from the stream (16:11 over the codec's 12:11).
TEST_F(HostDrawnOutput, APictureCarriesItsShape) {
  ASSERT_TRUE(player.Open(test::Fixture("nonsquare.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return HandedCount() > 0; }, 10s));
  const TVideoFramePtr frame = player.CurrentVideoFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Format, TPixelFormat::I420);
  EXPECT_EQ(frame->Width, 352);
  EXPECT_EQ(frame->Height, 288);
  EXPECT_EQ(frame->SarNum * 11, frame->SarDen * 16);
  EXPECT_NEAR(frame->DisplayAspect, 16.0 * 352 / (11.0 * 288), 1e-9);
  EXPECT_GE(frame->Strides[0], 352);
  EXPECT_GE(frame->Strides[1], 176);
  EXPECT_GE(frame->Strides[2], 176);
  EXPECT_FALSE(frame->Waveform);
}

// Each picture says the colour matrix and range of its pixels: what the
// file says, else BT.709 above 576 lines and BT.601 below, and after the
// engine's own conversion (a "J" format, the hook's way through RGB) what
// that made. Read off the pixels too: the bars' white, red and black luma
// are those of the matrix and range the picture says.
TEST_F(HostDrawnOutput, APictureSaysItsColourMatrixAndRange) {
  struct TCase {
    const char* Name;
    const char* File;
    bool Hook;
    TColorMatrix Matrix;
    bool FullRange;
  } const cases[] = {
      {"BT.709 said by the stream", "colour_bt709.mkv", false, TColorMatrix::Bt709, false},
      {"1280x720 that says nothing", "colour_hd.mkv", false, TColorMatrix::Bt709, false},
      {"320x240 that says nothing", "av_mkv.mkv", false, TColorMatrix::Bt601, false},
      {"full range said by the stream, as decoded", "colour_full.mkv", false, TColorMatrix::Bt601, true},
      {"full range Motion JPEG, converted to limited", "colour_mjpeg.mkv", false, TColorMatrix::Bt601, false},
      {"full range hooked: back from RGB at limited", "colour_full.mkv", true, TColorMatrix::Bt601, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    player.OnHook = [](TCustomPlayer*, TBitmap&, std::int64_t) {};
    player.SetHook(c.Hook);
    const std::size_t before = HandedCount();
    Keep = [before](const TVideoFrame&, std::size_t count) { return count == before + 1; };
    ASSERT_TRUE(player.Open(test::Fixture(c.File), 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return !Kept().empty(); }, 10s));
    player.Stop(true);
    const TVideoFramePtr frame = Kept().front();
    LetKeptGo();
    EXPECT_EQ(frame->Matrix, c.Matrix);
    EXPECT_EQ(frame->FullRange, c.FullRange);
    // Below the strip and the moving square: bars 0 (white), 5 (red), 7 (black).
    const std::uint8_t* line = frame->Planes[0] + static_cast<std::ptrdiff_t>(frame->Height * 7 / 8) * frame->Strides[0];
    const auto bar = [&](int i) { return static_cast<double>(line[i * frame->Width / 8 + frame->Width / 16]); };
    const double black = c.FullRange ? 0 : 16, span = c.FullRange ? 255 : 219;
    const double kr = c.Matrix == TColorMatrix::Bt709 ? 0.2126 : 0.299;
    EXPECT_NEAR(bar(0), black + span, 4) << "white";
    EXPECT_NEAR(bar(5), black + kr * span, 4) << "red";
    EXPECT_NEAR(bar(7), black, 4) << "black";
    player.SetHook(false);
    player.OnHook = nullptr;
  }
}

// A file without pictures: its waveform in luma on neutral chroma, about
// every 40 ms, at the host's surface size, which follows the host's resize.
TEST_F(HostDrawnOutput, AFileWithoutPicturesArrivesAsItsWaveform) {
  events.OnFileOpenHook = [](std::int64_t, int, int, int& w, int& h) {
    w = 160;
    h = 90;
  };
  ASSERT_TRUE(player.Open(test::Fixture("audio_s16.wav"), 0)) << player.LastError();
  const auto start = std::chrono::steady_clock::now();
  test::ServeUntil([] { return false; }, 1000ms);
  const std::size_t inOneSecond = HandedCount();
  player.HostResized(200, 100);
  ASSERT_TRUE(test::ServeUntil([&] {
    const std::vector<THanded> handed = Handed();
    return !handed.empty() && handed.back().Width == 200;
  }, 5s)) << "the host's resize was not followed";
  Keep = [](const TVideoFrame&, std::size_t) { return true; };
  ASSERT_TRUE(test::ServeUntil([&] { return Kept().size() >= 3; }, 5s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  player.Stop(true);
  EXPECT_FALSE(VideoStarted());

  for (const THanded& h : Handed()) {
    EXPECT_EQ(h.Index, -1) << "not a waveform";
    EXPECT_EQ(h.Pts, -1);
    EXPECT_TRUE((h.Width == 160 && h.Height == 90) || (h.Width == 200 && h.Height == 100));
  }
  if (test::kTimingMeasurable) {
    EXPECT_GE(inOneSecond, 15u) << "drawn less often than SDL's waveform";
    EXPECT_LE(static_cast<double>(HandedCount()), seconds * 25 + 5) << "drawn more often than SDL's waveform";
  }
  for (const TVideoFramePtr& frame : Kept()) {
    ASSERT_EQ(frame->Width, 200);
    ASSERT_EQ(frame->Height, 100);
    EXPECT_DOUBLE_EQ(frame->DisplayAspect, 2.0);
    EXPECT_EQ(frame->Matrix, TColorMatrix::Bt601);
    EXPECT_FALSE(frame->FullRange);
    int white = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const std::uint8_t luma = frame->Planes[0][y * frame->Strides[0] + x];
        ASSERT_TRUE(luma == kBlack || luma == kWhite) << "at " << x << "," << y;
        white += luma == kWhite;
      }
    // Two channels: the line between their bands, and the 440 Hz wave at
    // half scale in each (more than the line alone).
    for (int x = 0; x < 200; ++x) EXPECT_EQ(frame->Planes[0][50 * frame->Strides[0] + x], kWhite);
    EXPECT_GT(white, 200 * 4);
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(frame->Planes[p][y * frame->Strides[p] + x], kGrey);
  }
}

// With SDL's output the picture on screen comes as a copy of its own, the
// same picture the snapshot gives.
class SdlDrawnOutput : public test::TRecordedPlayerTest {};

TEST_F(SdlDrawnOutput, GivesACopyOfThePictureOnScreen) {
  EXPECT_EQ(player.CurrentVideoFrame(), nullptr);
  ASSERT_TRUE(player.Open(test::Fixture("av_mkv.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return player.Position() >= 400000; }, 10s));
  player.Pause();
  // A picture queued before the pause may still come on screen: the copy
  // and the snapshot agree once the picture stands.
  TVideoFramePtr frame;
  std::int64_t pts = -1;
  EXPECT_TRUE(test::ServeUntil([&] {
    frame = player.CurrentVideoFrame();
    const int index = test::StripIndex(player.CurrentPicture(pts));
    return frame && FrameIndex(*frame) == index && frame->Pts == pts;
  }, 3s)) << "the copy is not the picture on screen";
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Width, 320);
  player.Stop(true);
  EXPECT_EQ(FrameIndex(*frame), std::llround(static_cast<double>(pts) / kFrameUs)) << "the copy outlives the file";
  EXPECT_EQ(player.CurrentVideoFrame(), nullptr);
}

}  // namespace
