// Picture timing: the frame delay against the master clock and the timer
// delay it turns into; the position reported between pictures; the refresh
// at the end. FrameTimer starts far in the past so the returned
// delay is the 0.010 s floor and the delay added to FrameTimer shows the
// rule; the wall clock enters only through bounds measured around the call.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/picture_queue.h"
#include "engine/playback/presenter.h"
#include "engine/playback/subtitle_output.h"
#include "engine/playback/waveform.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;

namespace {

double Now() { return ff::av_gettime() / 1000000.0; }

TPlaybackOptions WithCorrection(TSyncCorrection correction) {
  TPlaybackOptions options;
  options.SyncCorrection = correction;
  return options;
}

// A presenter with the clock, queues and outputs it reads, and no other
// thread: the test plays the decoders' and the audio callback's parts.
struct TPresenterRig {
  explicit TPresenterRig(TSyncCorrection correction)
      : Options(WithCorrection(correction)),
        Clock(Control, Options.SyncType, correction, nullptr),
        Presenter(Host, Options, Control, Clock, Stats,
                  TPresenter::TInputs{Pictures, Subtitles, Waveform, AudioQueue, VideoQueue}) {}

  // An open picture stream of Width x Height, on a context of its own.
  void OpenVideo(int width, int height) {
    VideoInput.reset(ff::avformat_alloc_context());
    ASSERT_TRUE(VideoInput);
    AVStream* stream = ff::avformat_new_stream(VideoInput.get(), nullptr);
    ASSERT_NE(stream, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    Pictures.SetStream(stream);
    Clock.SetVideo(true);
  }
  // As the video decoder: a picture of the stream's size queued.
  void QueuePicture(double pts, bool afterFlush = false) {
    const AVCodecParameters& par = *Pictures.Stream()->codecpar;
    ASSERT_NE(Pictures.Back(par.width, par.height), nullptr);
    ASSERT_TRUE(Pictures.Queue(TQueuedPicture{pts, Control.PositionSerial(), afterFlush}));
  }

  kst::test::stream::TFakeHost Host;
  TPlaybackOptions Options;
  TControl Control;
  TMasterClock Clock;
  PlaybackCounters Stats;
  TPictureQueue Pictures;
  TSubtitleOutput Subtitles;
  TWaveform Waveform;
  TPacketQueue AudioQueue{kMaxAudioQueueBytes, nullptr};
  TPacketQueue VideoQueue{kMaxVideoQueueBytes, nullptr};
  AVInputContextPtr VideoInput;
  TPresenter Presenter;
};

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
    rig_ = std::make_unique<TPresenterRig>(scFrameThreshold);
    presenter().SetFrameLastDelay(0.04);
    clock().SetFrameTimer(0);  // far in the past: the result is the floor
  }

  TPresenter& presenter() { return rig_->Presenter; }
  TMasterClock& clock() { return rig_->Clock; }

  // An open audio stream makes the audio clock the master; nothing is
  // pending, so the master clock is the end of the sound decoded.
  void FollowAudio(double masterClock) {
    clock().SetAudio(true);
    clock().SetAudioFormat(48000, 2);
    clock().SetDecodedEnd(masterClock);
  }

  // Delay ComputeFrameDelay adds to FrameTimer for Pts; Returned gets its result.
  double AddedDelay(double pts, double* returned = nullptr) {
    const double before = clock().FrameTimer();
    const double result = presenter().ComputeFrameDelay(pts);
    if (returned) *returned = result;
    return clock().FrameTimer() - before;
  }

  std::unique_ptr<TPresenterRig> rig_;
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
    presenter().SetFrameLastDelay(0.04);
    presenter().SetFrameLastPts(c.lastPts);
    double returned = 0;
    EXPECT_NEAR(AddedDelay(c.pts, &returned), c.delay, 1e-9);
    EXPECT_NEAR(presenter().FrameLastDelay(), c.lastDelay, 1e-12);
    EXPECT_EQ(presenter().FrameLastPts(), c.pts);
    EXPECT_EQ(returned, 0.010);  // FrameTimer is long past: the floor
  }
}

TEST_F(VideoFrameDelay, TheFirstPictureAfterASeekTakesTheLastFrameDelay) {
  // A forward seek of 1.5 s in step with the audio: the jump is no frame
  // duration, and as the comparison's threshold it would hold the picture.
  FollowAudio(11.5);
  presenter().SetFrameLastDelay(0.04);
  presenter().SetFrameLastPts(10.0);
  clock().SetFrameTimer(0);
  presenter().ComputeFrameDelay(11.5, true);
  EXPECT_NEAR(clock().FrameTimer(), 0.04, 1e-9);
  EXPECT_NEAR(presenter().FrameLastDelay(), 0.04, 1e-12);
  EXPECT_EQ(presenter().FrameLastPts(), 11.5);
  // The next picture steps by a frame again.
  FollowAudio(11.54);
  EXPECT_NEAR(AddedDelay(11.54), 0.04, 1e-9);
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
    presenter().SetFrameLastPts(c.pts - c.step);
    clock().SetFrameTimer(0);
    double returned = 0;
    EXPECT_NEAR(AddedDelay(c.pts, &returned), c.delay, 1e-9);
    EXPECT_EQ(returned, 0.010);
    EXPECT_NEAR(presenter().FrameLastDelay(), c.step, 1e-12);  // the nominal delay is kept, not the corrected one
  }
}

TEST_F(VideoFrameDelay, WithoutAudioTheVideoIsNotCompared) {
  clock().SetAudio(false);
  clock().PictureShown(100.0, ff::av_gettime());  // the video clock, far from the pts
  presenter().SetFrameLastPts(0.96);
  EXPECT_NEAR(AddedDelay(1.0), 0.04, 1e-9);
}

TEST_F(VideoFrameDelay, FrameTimerAccumulatesAndTheResultCountsFromNow) {
  // Due 100 s from now: the result is the time left until FrameTimer.
  const double start = Now() + 100.0;
  clock().SetFrameTimer(start);
  presenter().SetFrameLastPts(0);
  const std::vector<double> pts = {0.04, 0.08, 0.08, 0.20, 0.24};  // steps .04 .04 (=) .12 .04
  double sum = 0;
  for (double p : pts) {
    const double before = Now();
    double returned = 0;
    sum += AddedDelay(p, &returned);
    const double after = Now();
    EXPECT_LE(returned, start + sum - before + 1e-5);
    EXPECT_GE(returned, start + sum - after - 1e-5);
  }
  // FrameTimer holds wall-clock seconds: a double resolves them to ~0.24 µs.
  EXPECT_NEAR(sum, 0.04 + 0.04 + 0.04 + 0.12 + 0.04, 1e-6);
  EXPECT_NEAR(clock().FrameTimer() - start, sum, 1e-6);
}

// Refreshes put pictures on screen, and draw them: SDL runs on its dummy drivers.
class VideoPosition : public kst::test::stream::EngineSuite {};
class VideoEndRefresh : public kst::test::stream::EngineSuite {};

// The position between pictures runs on from the last one shown; a picture
// that comes late stands behind it. Paused, the video clock is the picture's
// time itself, so each row is exact.
TEST_F(VideoPosition, DoesNotStepBackToALatePictureButDoesAfterASeekOrAJump) {
  TPresenterRig rig(scFrameThreshold);
  rig.OpenVideo(64, 48);
  rig.Control.SetPaused(true);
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
    const std::size_t before = rig.Host.Positions().size();
    rig.QueuePicture(s.pts, s.seeksFirstPicture);
    rig.Presenter.Refresh();
    ASSERT_FALSE(rig.Pictures.HasQueued()) << "the picture went on screen";
    EXPECT_EQ(rig.Clock.CurrentPts(), s.pts);
    const std::vector<std::int64_t> positions = rig.Host.Positions();
    if (s.reported < 0) {
      EXPECT_EQ(positions.size(), before);
    } else {
      ASSERT_EQ(positions.size(), before + 1);
      EXPECT_EQ(positions.back(), s.reported);
    }
  }
}

// A seek's first picture waits (at most 300 ms) for the sound of its
// position. After a second seek the first one's picture is dropped unseen,
// and the second one's waits its own time, not what was left of the first's.
class VideoSeekWait : public kst::test::stream::EngineSuite {};

TEST_F(VideoSeekWait, ANewerSeeksPictureWaitsItsOwnTimeForItsSound) {
  using namespace std::chrono_literals;
  TPresenterRig rig(scPerPicture);
  rig.OpenVideo(64, 48);
  rig.Clock.SetAudio(true);
  rig.Clock.SetAudioFormat(48000, 2);
  // The start's sound is heard and runs on.
  rig.Clock.AnchorHeard(100.0, 99.0, WallClockSeconds(), rig.Control.PositionSerial());
  ASSERT_TRUE(rig.Clock.TimedPerPicture());
  rig.Control.NewPosition();
  rig.QueuePicture(5.0, true);
  rig.Presenter.Refresh();
  ASSERT_TRUE(rig.Pictures.HasQueued()) << "it waits for the sound of its position";
  std::this_thread::sleep_for(200ms);
  rig.Control.NewPosition();
  rig.Presenter.Refresh();
  ASSERT_FALSE(rig.Pictures.HasQueued()) << "the first seek's picture is dropped";
  rig.QueuePicture(8.0, true);
  const auto queuedAt = TPlayClock::now();
  rig.Presenter.Refresh();
  ASSERT_TRUE(rig.Pictures.HasQueued());
  ASSERT_TRUE(rig.Presenter.NextRefresh());
  EXPECT_GE(*rig.Presenter.NextRefresh() - queuedAt, 250ms);
}

// After the last picture the refresh that reports the final position comes
// when the position reaches the file's end, not up to a whole idle period
// (20 ms) later; before the input has ended, or once past the end, the
// refresh keeps its period.
TEST_F(VideoEndRefresh, ComesWhenThePositionReachesTheEnd) {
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
    TPresenterRig rig(scPerPicture);
    rig.OpenVideo(64, 48);
    rig.Clock.SetAudio(true);
    rig.Clock.SetAudioFormat(48000, 2);
    rig.Presenter.SetTimeLine(TTimeLine{0, 2000000, false, false});
    rig.Control.SetInputEnded(c.InputEnded);
    // The sound is heard at the position and runs on well past the end of
    // the file.
    const double position = 2.0 - c.BeforeEnd;
    rig.Clock.AnchorHeard(3.0, 3.0 - position, WallClockSeconds(), rig.Control.PositionSerial());
    ASSERT_TRUE(rig.Clock.TimedPerPicture());
    // The last picture (1.983) goes on screen, then counts as shown as long
    // ago as the position lies past it (the video clock runs on from it).
    rig.QueuePicture(1.983);
    rig.Presenter.Refresh();
    ASSERT_TRUE(rig.Presenter.PictureOnScreen());
    rig.Clock.PictureShown(1.983, ff::av_gettime() - std::llround((position - 1.983) * 1e6));

    const auto before = TPlayClock::now();
    rig.Presenter.Refresh();
    ASSERT_TRUE(rig.Presenter.NextRefresh());
    const auto inMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(*rig.Presenter.NextRefresh() - before);
    EXPECT_GE(inMs.count(), c.AtLeastMs);
    EXPECT_LE(inMs.count(), c.AtMostMs);
  }
}

}  // namespace
