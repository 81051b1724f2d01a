// Picture timing: the frame delay against the master clock and the timer
// delay it turns into; the position reported between pictures; the refresh
// at the end. FrameTimer starts far in the past so the returned
// delay is the 0.010 s floor and the delay added to FrameTimer shows the
// rule; the wall clock enters only through bounds measured around the call.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/clocks.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/position.h"
#include "engine/playback/video_refresh.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;

namespace {

double Now() { return ff::av_gettime() / 1000000.0; }

// Delay ComputeFrameDelay adds to FrameTimer for Pts; Returned gets its result.
double AddedDelay(PlaybackState& state, double pts, double* returned = nullptr) {
  const double before = state.Presenter.FrameTimer.load();
  const double result = ComputeFrameDelay(state, pts);
  if (returned) *returned = result;
  return state.Presenter.FrameTimer.load() - before;
}

TEST(VideoTimerMs, RoundsHalfUpInExtendedPrecisionThenTiesToEven) {
  struct Case {
    double delay;
    int ms;
  };
  const Case cases[] = {
      {0.04, 41},     // the double nearest 0.04 lies above it: 40.5000…08 → 41, not a tie
      {0.010, 11},    // the floor: an 11 ms timer
      {0.02, 21},
      {0.0005, 1},
      {0.25, 250},    // exact tie 250.5 → even
      {0.125, 126},   // exact tie 125.5 → even
      {0.0416, 42},
      {1.0, 1000},    // 1000.5 → even
  };
  for (const Case& c : cases) EXPECT_EQ(FrameDelayToTimerMs(c.delay), c.ms) << c.delay;
}

class VideoFrameDelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kst::test::LoadSystemLibraries(); }

  void SetUp() override {
    state_.Presenter.FrameLastDelay = 0.04;
    state_.Presenter.FrameTimer = 0;  // far in the past: the result is the floor
  }
  void TearDown() override { state_.Audio.Stream = nullptr; }

  // An open audio stream makes the audio clock the master; nothing is
  // pending, so the master clock is AudioClock itself.
  void FollowAudio(double masterClock) {
    if (!format_) {
      format_ = ff::avformat_alloc_context();
      ASSERT_NE(format_, nullptr);
      ASSERT_NE(ff::avformat_new_stream(format_, nullptr), nullptr);
      format_->streams[0]->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      AVCodecContext* codec = ff::avcodec_alloc_context3(nullptr);
      ASSERT_NE(codec, nullptr);
      codec->codec_type = AVMEDIA_TYPE_AUDIO;
      codec->sample_rate = 48000;
      ff::av_channel_layout_default(&codec->ch_layout, 2);
      state_.Audio.Codec.reset(codec);
      state_.Audio.SampleRate = 48000;
      state_.Audio.Channels = 2;
    }
    state_.Audio.Stream = format_->streams[0];
    state_.Audio.Clock = masterClock;
  }

  ~VideoFrameDelay() override {
    if (format_) ff::avformat_free_context(format_);
  }

  PlaybackState state_;
  AVFormatContext* format_ = nullptr;
};

TEST_F(VideoFrameDelay, NominalDelayIsThePtsStepUnlessImplausible) {
  struct Case {
    const char* what;
    double lastPts, pts;
    double delay;      // added to FrameTimer
    double lastDelay;  // FrameLastDelay afterwards
  };
  const Case cases[] = {
      {"plain step", 1.0, 1.5, 0.5, 0.5},
      {"equal pts", 1.0, 1.0, 0.04, 0.04},
      {"backwards", 5.0, 4.0, 0.04, 0.04},
      {"jump of exactly 2 s", 1.0, 3.0, 0.04, 0.04},
      {"jump of 10 s", 1.0, 11.0, 0.04, 0.04},
      {"just under 2 s", 1.0, 2.99, 1.99, 1.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.Presenter.FrameLastDelay = 0.04;
    state_.Presenter.FrameLastPts = c.lastPts;
    double returned = 0;
    EXPECT_NEAR(AddedDelay(state_, c.pts, &returned), c.delay, 1e-9);
    EXPECT_NEAR(state_.Presenter.FrameLastDelay, c.lastDelay, 1e-12);
    EXPECT_EQ(state_.Presenter.FrameLastPts, c.pts);
    EXPECT_EQ(returned, 0.010);  // FrameTimer is long past: the floor
  }
}

TEST_F(VideoFrameDelay, TheFirstPictureAfterASeekTakesTheLastFrameDelay) {
  // A forward seek of 1.5 s in step with the audio: the jump is no frame
  // duration, and as the comparison's threshold it would hold the picture.
  FollowAudio(11.5);
  state_.Presenter.FrameLastDelay = 0.04;
  state_.Presenter.FrameLastPts = 10.0;
  state_.Presenter.FrameTimer = 0;
  ComputeFrameDelay(state_, 11.5, true);
  EXPECT_NEAR(state_.Presenter.FrameTimer.load(), 0.04, 1e-9);
  EXPECT_NEAR(state_.Presenter.FrameLastDelay, 0.04, 1e-12);
  EXPECT_EQ(state_.Presenter.FrameLastPts, 11.5);
  // The next picture steps by a frame again.
  FollowAudio(11.54);
  EXPECT_NEAR(AddedDelay(state_, 11.54), 0.04, 1e-9);
}

TEST_F(VideoFrameDelay, FollowsTheAudioClockWithinTenSeconds) {
  struct Case {
    const char* what;
    double pts;     // FrameLastPts is pts - step
    double step;
    double master;
    double delay;
  };
  const Case cases[] = {
      {"in step", 10.0, 0.04, 10.0, 0.04},
      {"within the threshold (late)", 10.0, 0.04, 10.03, 0.04},
      {"within the threshold (early)", 10.0, 0.04, 9.97, 0.04},
      {"5 s behind: shown only until the minimum timer", 10.0, 0.04, 15.0, 0.0},
      {"late by more than the nominal delay", 10.0, 0.04, 10.05, 0.0},
      {"early: stays twice its time", 10.0, 0.04, 9.0, 0.08},
      {"15 s behind: not corrected", 10.0, 0.04, 25.0, 0.04},
      {"15 s ahead: not corrected", 20.0, 0.04, 5.0, 0.04},
      {"small delay: threshold 0.01 s, not corrected", 10.0, 0.005, 10.008, 0.005},
      {"small delay: threshold 0.01 s, corrected", 10.0, 0.005, 10.02, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FollowAudio(c.master);
    state_.Presenter.FrameLastPts = c.pts - c.step;
    state_.Presenter.FrameTimer = 0;
    double returned = 0;
    EXPECT_NEAR(AddedDelay(state_, c.pts, &returned), c.delay, 1e-9);
    EXPECT_EQ(returned, 0.010);
    EXPECT_NEAR(state_.Presenter.FrameLastDelay, c.step, 1e-12);  // the nominal delay is kept, not the corrected one
  }
}

TEST_F(VideoFrameDelay, WithoutAudioTheVideoIsNotCompared) {
  state_.Audio.Stream = nullptr;
  state_.Presenter.CurrentPts = 100.0;  // the video clock, far from the pts
  state_.Presenter.FrameLastPts = 0.96;
  EXPECT_NEAR(AddedDelay(state_, 1.0), 0.04, 1e-9);
}

TEST_F(VideoFrameDelay, FrameTimerAccumulatesAndTheResultCountsFromNow) {
  // Due 100 s from now: the result is the time left until FrameTimer.
  const double start = Now() + 100.0;
  state_.Presenter.FrameTimer = start;
  state_.Presenter.FrameLastPts = 0;
  const std::vector<double> pts = {0.04, 0.08, 0.08, 0.20, 0.24};  // steps .04 .04 (=) .12 .04
  double sum = 0;
  for (double p : pts) {
    const double before = Now();
    double returned = 0;
    sum += AddedDelay(state_, p, &returned);
    const double after = Now();
    EXPECT_LE(returned, start + sum - before + 1e-5);
    EXPECT_GE(returned, start + sum - after - 1e-5);
  }
  // FrameTimer holds wall-clock seconds: a double resolves them to ~0.24 µs.
  EXPECT_NEAR(sum, 0.04 + 0.04 + 0.04 + 0.12 + 0.04, 1e-6);
  EXPECT_NEAR(state_.Presenter.FrameTimer.load() - start, sum, 1e-6);
}

}  // namespace

// The position between pictures runs on from the last one shown; a picture
// that comes late stands behind it. Paused, the video clock is the picture's
// time itself, so each row is exact.
TEST(VideoPosition, DoesNotStepBackToALatePictureButDoesAfterASeekOrAJump) {
  kst::test::LoadSystemLibraries();
  kst::test::stream::TFakeHost host;
  PlaybackState state;
  AVStream video{};
  state.Host = &host;
  state.Video.Stream = &video;
  state.Paused = 1;
  state.Presenter.PictureOnScreen = true;
  struct Step {
    const char* what;
    double pts;
    bool seeksFirstPicture;
    std::int64_t reported;  // -1: nothing
  };
  const Step steps[] = {
      {"the first picture", 1.000, false, 1000000},
      {"the clock ran on", 1.050, false, 1050000},
      {"a late picture behind it", 1.020, false, -1},
      {"the pictures pass it again", 1.070, false, 1070000},
      {"a seek's first picture, back", 0.500, true, 500000},
      {"on", 3.000, false, 3000000},
      {"a jump back in the file's times", 1.000, false, 1000000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::size_t before = host.Positions().size();
    state.Presenter.CurrentPts = s.pts;
    if (s.seeksFirstPicture) state.Presenter.PositionMayGoBack = true;  // as the presenter does
    UpdatePosition(state);
    const std::vector<std::int64_t> positions = host.Positions();
    if (s.reported < 0) {
      EXPECT_EQ(positions.size(), before);
    } else {
      ASSERT_EQ(positions.size(), before + 1);
      EXPECT_EQ(positions.back(), s.reported);
    }
  }
}

// After the last picture the refresh that reports the final position comes
// when the position reaches the file's end, not up to a whole idle period
// (20 ms) later; before the input has ended, or once past the end, the
// refresh keeps its period.
TEST(VideoEndRefresh, ComesWhenThePositionReachesTheEnd) {
  kst::test::LoadSystemLibraries();
  kst::test::stream::TFakeHost host;
  AVStream video{}, audio{};
  struct TCase {
    const char* What;
    bool InputEnded;
    double BeforeEnd;  // s: how far the position (last picture + time since) lies before the end
    int AtLeastMs, AtMostMs;
  } const cases[] = {
      {"the input has ended, 5 ms before the end", true, 0.005, 1, 8},
      {"the input is still being read", false, 0.005, 20, 30},
      {"the end has passed", true, -0.010, 20, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    PlaybackState state;
    state.Host = &host;
    state.Video.Stream = &video;
    state.Audio.Stream = &audio;
    state.Duration = 2000000;
    state.Demux.InputEnded = c.InputEnded;
    // The last picture (1.983) went on screen 12 ms ago; the sound is heard
    // and runs on well past the end of the file.
    const double position = 2.0 - c.BeforeEnd;
    state.Presenter.PictureOnScreen = true;
    state.Presenter.CurrentPts = 1.983;
    state.Presenter.CurrentPtsTime = ff::av_gettime() - std::llround((position - 1.983) * 1e6);
    state.Audio.HeardOffset = position - WallClockSeconds();
    state.Audio.HeardLimit = 3.0;
    ASSERT_TRUE(TimedPerPicture(state));

    const auto before = TPlayClock::now();
    VideoRefresh(state);
    ASSERT_TRUE(state.Presenter.NextRefresh);
    const auto inMs = std::chrono::duration_cast<std::chrono::milliseconds>(*state.Presenter.NextRefresh - before);
    EXPECT_GE(inMs.count(), c.AtLeastMs);
    EXPECT_LE(inMs.count(), c.AtMostMs);
  }
}
