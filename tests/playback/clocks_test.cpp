// Clocks, pause and seek requests on states set up by hand.
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/clocks.h"
#include "playback/stream_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;

class ClocksTest : public EngineSuite {};

constexpr std::int64_t kSecondUs = 1000000;

TEST_F(ClocksTest, TheMasterClockIsTheAudioClockLessWhatIsStillPending) {
  AVStream stream{};  // stands for the open audio stream
  struct TCase {
    int Rate, Channels, Pending;
    double Behind;
  } const cases[] = {
      {44100, 2, 17640, 0.1},
      {48000, 1, 9600, 0.1},
      {44100, 2, 0, 0.0},
  };
  for (const TCase& c : cases) {
    PlaybackState state;
    state.Audio.Stream.store(&stream);
    state.Audio.SampleRate = c.Rate;
    state.Audio.Channels = c.Channels;
    state.Audio.Clock.store(10.0);
    state.Audio.OutputIndex.store(1000);
    state.Audio.OutputSize.store(1000 + c.Pending);
    EXPECT_DOUBLE_EQ(GetAudioClock(state), 10.0 - c.Behind) << c.Rate << "/" << c.Channels;
    EXPECT_DOUBLE_EQ(GetMasterClock(state), 10.0 - c.Behind);
  }
}

TEST_F(ClocksTest, WithoutAudioTheMasterClockIsTheVideoClock) {
  PlaybackState state;
  state.Audio.Clock.store(99.0);
  state.Paused.store(1);
  state.Presenter.CurrentPts.store(4.0);
  EXPECT_DOUBLE_EQ(GetMasterClock(state), 4.0);
}

TEST_F(ClocksTest, TheVideoClockRunsOnFromThePictureAndStandsStillWhilePaused) {
  PlaybackState state;
  state.Presenter.CurrentPts.store(5.0);
  state.Presenter.CurrentPtsTime.store(ff::av_gettime() - 3 * kSecondUs);
  const double running = GetVideoClock(state);
  EXPECT_GE(running, 8.0);
  EXPECT_LT(running, 9.0);
  state.Paused.store(1);
  EXPECT_DOUBLE_EQ(GetVideoClock(state), 5.0);
}

// The sound heard now: a callback at wall time 100 s gave a buffer whose
// sound ends some way into it; the device plays it after what it holds.
TEST_F(ClocksTest, TheHeardClockIsTheGivenSoundLessWhatTheDeviceHoldsRunningOnWithTheWallClock) {
  struct TCase {
    const char* What;
    double SoundEnd, SoundEndAt, Latency, Now;
    double Heard;
  } const cases[] = {
      {"at the callback, nothing held", 5.0, 0.021, 0.0, 100.0, 4.979},
      {"half a buffer later", 5.0, 0.021, 0.0, 100.0105, 4.9895},
      {"a buffer held by the device", 5.0, 0.021, 0.021, 100.0, 4.958},
      {"held, a buffer later", 5.0, 0.021, 0.021, 100.021, 4.979},
      {"sound ended part-way: it stops at its end", 5.0, 0.010, 0.0, 100.5, 5.0},
      {"long after: the end of what was given", 5.0, 0.021, 0.021, 103.0, 5.0},
  };
  for (const TCase& c : cases) {
    const THeardClock clock = AnchorHeardClock(c.SoundEnd, c.SoundEndAt, c.Latency, 100.0);
    EXPECT_NEAR(HeardAt(clock, c.Now), c.Heard, 1e-9) << c.What;
  }
}

TEST_F(ClocksTest, CallbackJitterIsSmoothedAndJumpsAreTakenAtOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(SmoothHeardOffset(nan, -95.0), -95.0) << "the first anchor";
  // A callback 2 ms late moves the clock by an eighth of that.
  EXPECT_NEAR(SmoothHeardOffset(-95.0, -95.002), -95.00025, 1e-9);
  // Repeated, the offset converges on the new one without overshooting.
  double offset = -95.0;
  for (int i = 0; i < 60; ++i) {
    const double next = SmoothHeardOffset(offset, -95.003);
    EXPECT_LE(next, offset);
    EXPECT_GE(next, -95.003);
    offset = next;
  }
  EXPECT_NEAR(offset, -95.003, 1e-5);
  // A seek or a resume: taken whole.
  EXPECT_EQ(SmoothHeardOffset(-95.0, -90.0), -90.0);
}

// Without a callback yet, or timed the classic way, the clock is the end of
// what was decoded less what waits to be given.
TEST_F(ClocksTest, TheHeardClockStandsInOnlyOnceACallbackAnchoredIt) {
  AVStream stream{};
  PlaybackState state;
  state.Audio.Stream.store(&stream);
  state.Audio.SampleRate = 48000;
  state.Audio.Channels = 2;
  state.Audio.Clock.store(10.0);
  EXPECT_DOUBLE_EQ(GetAudioClock(state), 10.0);
  EXPECT_FALSE(HeardClockRunning(state));
  const double now = WallClockSeconds();
  state.Audio.HeardOffset.store(7.0 - now);
  state.Audio.HeardLimit.store(7.5);
  EXPECT_NEAR(GetAudioClock(state), 7.0, 0.05);
  EXPECT_TRUE(HeardClockRunning(state));
  state.Options.SyncCorrection = scFrameThreshold;
  EXPECT_DOUBLE_EQ(GetAudioClock(state), 10.0);
  // The device ran out of sound long ago: the clock is not running.
  state.Options.SyncCorrection = scPerPicture;
  state.Audio.HeardLimit.store(6.0);
  EXPECT_FALSE(HeardClockRunning(state));
}

TEST_F(ClocksTest, ResumingMovesThePictureDueTimeByThePauseAndKeepsTheVideoClock) {
  PlaybackState state;
  // The last picture (pts 7) was shown 5 s ago; playback was paused since.
  state.Presenter.CurrentPts.store(7.0);
  state.Presenter.CurrentPtsTime.store(ff::av_gettime() - 5 * kSecondUs);
  state.Presenter.FrameTimer.store(100.0);
  state.Paused.store(1);
  TogglePause(state);
  EXPECT_EQ(state.Paused.load(), 0);
  EXPECT_NEAR(state.Presenter.FrameTimer.load(), 105.0, 0.5);
  // The clock goes on from the picture, not from the picture plus the pause.
  EXPECT_NEAR(GetVideoClock(state), 7.0, 0.5);

  TogglePause(state);
  EXPECT_EQ(state.Paused.load(), 1);
  EXPECT_NEAR(state.Presenter.FrameTimer.load(), 105.0, 0.5);  // pausing moves nothing
}

TEST_F(ClocksTest, PauseWaitsForAPendingSeek) {
  PlaybackState state;
  state.Demux.SeekRequest.store(1);
  std::atomic<bool> seekDone{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    seekDone.store(true);
    // As the read thread finishes a seek: the word, then the notification.
    state.Demux.SeekRequest.store(0);
    state.NotifyControl();
  });
  TogglePause(state);
  const bool doneFirst = seekDone.load();
  reader.join();
  EXPECT_TRUE(doneFirst);
  EXPECT_EQ(state.Paused.load(), 1);
}

TEST_F(ClocksTest, ASeekRequestNotYetTakenIsReplacedByTheNextOne) {
  PlaybackState state;
  RequestSeek(state, 2 * kSecondUs, smPrecise);
  const std::uint32_t first = state.Demux.SeekSerial.load();
  // A held arrow key: the newest target wins, nothing queues up.
  RequestSeek(state, 9 * kSecondUs, smKeyframe);
  EXPECT_EQ(state.Demux.SeekRequest.load(), 1);
  EXPECT_EQ(state.Demux.SeekTarget.load(), 9 * kSecondUs);
  EXPECT_FALSE(state.Demux.SeekPrecise.load());
  // The serial tells the read thread that a request came while it seeked.
  EXPECT_NE(state.Demux.SeekSerial.load(), first);
}

}  // namespace
}  // namespace kst::test::stream
