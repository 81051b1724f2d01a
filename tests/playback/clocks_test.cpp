// Clocks on a master clock set up by hand; pause and seek requests on an
// engine that was made but never started (no thread touches it).
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "playback/stream_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;

class ClocksTest : public EngineSuite {};

constexpr std::int64_t kSecondUs = 1000000;

// A master clock of its own, with the control words it reads.
struct TClockRig {
  explicit TClockRig(TSyncCorrection correction = scPerPicture, int syncType = 0)
      : Clock(Control, syncType, correction, [this] { ++SoundHeard; }) {}
  TControl Control;
  TMasterClock Clock;
  int SoundHeard = 0;  // the play thread woken for the sound of a new position
};

TEST_F(ClocksTest, TheMasterClockIsTheAudioClockLessWhatIsStillPending) {
  struct TCase {
    int Rate, Channels, Pending;
    double Behind;
  } const cases[] = {
      {44100, 2, 17640, 0.1},
      {48000, 1, 9600, 0.1},
      {44100, 2, 0, 0.0},
  };
  for (const TCase& c : cases) {
    TClockRig rig;
    rig.Clock.SetAudio(true);
    rig.Clock.SetAudioFormat(c.Rate, c.Channels);
    rig.Clock.SetDecodedEnd(10.0);
    rig.Clock.SetPendingBytes(c.Pending);
    EXPECT_DOUBLE_EQ(rig.Clock.AudioClock(), 10.0 - c.Behind) << c.Rate << "/" << c.Channels;
    EXPECT_DOUBLE_EQ(rig.Clock.MasterClock(), 10.0 - c.Behind);
  }
}

// Without an audio stream, or with the host choosing the video clock, the
// master clock is the picture's.
TEST_F(ClocksTest, WithoutAudioTheMasterClockIsTheVideoClock) {
  struct TCase {
    const char* What;
    bool AudioOpen;
    int SyncType;
  } const cases[] = {{"no audio stream", false, 0}, {"the video clock chosen", true, 1}};
  for (const TCase& c : cases) {
    TClockRig rig(scPerPicture, c.SyncType);
    rig.Clock.SetAudio(c.AudioOpen);
    rig.Clock.SetAudioFormat(44100, 2);
    rig.Clock.SetDecodedEnd(99.0);
    rig.Control.SetPaused(true);
    rig.Clock.PictureShown(4.0, ff::av_gettime());
    EXPECT_DOUBLE_EQ(rig.Clock.MasterClock(), 4.0) << c.What;
  }
}

TEST_F(ClocksTest, TheVideoClockRunsOnFromThePictureAndStandsStillWhilePaused) {
  TClockRig rig;
  rig.Clock.PictureShown(5.0, ff::av_gettime() - 3 * kSecondUs);
  const double running = rig.Clock.VideoClock();
  EXPECT_GE(running, 8.0);
  EXPECT_LT(running, 9.0);
  rig.Control.SetPaused(true);
  EXPECT_DOUBLE_EQ(rig.Clock.VideoClock(), 5.0);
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
// what was decoded less what waits to be given. A callback's anchor counts
// what the device holds ahead of its buffer, and wakes the play thread only
// for the sound of a new position.
TEST_F(ClocksTest, TheHeardClockStandsInOnlyOnceACallbackAnchoredIt) {
  TClockRig perPicture(scPerPicture);
  TClockRig threshold(scFrameThreshold);
  for (TClockRig* rig : {&perPicture, &threshold}) {
    rig->Clock.SetAudio(true);
    rig->Clock.SetAudioFormat(48000, 2);
    rig->Clock.DeviceOpened(0.02);
    rig->Clock.SetDecodedEnd(10.0);
  }
  TMasterClock& clock = perPicture.Clock;
  EXPECT_DOUBLE_EQ(clock.AudioClock(), 10.0);
  EXPECT_FALSE(clock.HeardClockRunning());
  EXPECT_EQ(clock.HeardSerial(), -1);
  // The sound given ends at 7.52, half a second into the buffer, which the
  // device plays after the 20 ms it holds: 7.0 is heard now.
  const double now = WallClockSeconds();
  for (TClockRig* rig : {&perPicture, &threshold}) rig->Clock.AnchorHeard(7.52, 0.5, now, 0);
  EXPECT_NEAR(clock.AudioClock(), 7.0, 0.05);
  EXPECT_TRUE(clock.HeardClockRunning());
  EXPECT_EQ(clock.HeardSerial(), 0);
  EXPECT_EQ(perPicture.SoundHeard, 1);
  EXPECT_DOUBLE_EQ(threshold.Clock.AudioClock(), 10.0);
  // The next callback of the same position wakes nobody; a seek's does.
  clock.AnchorHeard(7.54, 0.5, now + 0.02, 0);
  EXPECT_EQ(perPicture.SoundHeard, 1);
  clock.AnchorHeard(3.52, 0.5, now + 0.04, 1);
  EXPECT_EQ(clock.HeardSerial(), 1);
  EXPECT_EQ(perPicture.SoundHeard, 2);
  // The device ran out of sound long ago: the clock stands at its end.
  clock.AnchorHeard(6.0, 0.5, now - 10, 1);
  EXPECT_FALSE(clock.HeardClockRunning());
  EXPECT_DOUBLE_EQ(clock.AudioClock(), 6.0);
}

TEST_F(ClocksTest, ResumingMovesThePictureDueTimeByThePauseAndKeepsTheClocks) {
  TFakeHost host;
  TDrivenEngine driven(host, "");
  TPlaybackEngine& engine = driven.Engine();
  TMasterClock& clock = engine.Clock();
  // The last picture (pts 7) was shown 5 s ago; playback was paused since,
  // and the sound given before the pause ended at 6 (played out long ago).
  clock.PictureShown(7.0, ff::av_gettime() - 5 * kSecondUs);
  clock.SetFrameTimer(100.0);
  clock.AnchorHeard(6.0, 0.0, WallClockSeconds() - 5, 0);
  engine.Control().SetPaused(true);
  ASSERT_FALSE(clock.HeardClockRunning());
  engine.TogglePause();
  EXPECT_FALSE(engine.Paused());
  EXPECT_NEAR(clock.FrameTimer(), 105.0, 0.5);
  // The clocks go on from the picture and from the end of the sound, not
  // from them plus the pause.
  EXPECT_NEAR(clock.VideoClock(), 7.0, 0.5);
  EXPECT_NEAR(clock.AudioClock(), 6.0, 0.5);
  EXPECT_TRUE(clock.HeardClockRunning());

  engine.TogglePause();
  EXPECT_TRUE(engine.Paused());
  EXPECT_NEAR(clock.FrameTimer(), 105.0, 0.5);  // pausing moves nothing
}

// The sound of a newer seek waits its own time for its picture, however
// long the sound of the seek before it had waited.
TEST_F(ClocksTest, EachSeeksSoundWaitsItsOwnTimeForItsPicture) {
  TClockRig rig;
  rig.Clock.SetAudio(true);
  rig.Clock.SetVideo(true);
  const std::int64_t start = 1000 * kSecondUs;
  EXPECT_TRUE(rig.Clock.HoldForSeekPicture(1, false, start));
  const std::int64_t second = start + 250000;
  EXPECT_TRUE(rig.Clock.HoldForSeekPicture(2, false, second));
  EXPECT_TRUE(rig.Clock.HoldForSeekPicture(2, false, start + kPictureWaitUs + 50000));
  EXPECT_FALSE(rig.Clock.HoldForSeekPicture(2, false, second + kPictureWaitUs));
}

TEST_F(ClocksTest, PauseWaitsForAPendingSeek) {
  TFakeHost host;
  TDrivenEngine driven(host, "");
  TPlaybackEngine& engine = driven.Engine();
  TControl& control = engine.Control();
  engine.RequestSeek(2 * kSecondUs, smPrecise);
  ASSERT_TRUE(engine.SeekPending());
  std::atomic<bool> seekDone{false};
  std::thread reader([&] {
    // As the read thread carries out a seek.
    const TSeekRequest request = control.PendingSeek();
    std::this_thread::sleep_for(100ms);
    seekDone.store(true);
    control.SeekCarriedOut(request);
  });
  engine.TogglePause();
  const bool doneFirst = seekDone.load();
  reader.join();
  EXPECT_TRUE(doneFirst);
  EXPECT_TRUE(engine.Paused());
}

TEST_F(ClocksTest, ASeekRequestNotYetTakenIsReplacedByTheNextOne) {
  TFakeHost host;
  TDrivenEngine driven(host, "");
  TPlaybackEngine& engine = driven.Engine();
  TControl& control = engine.Control();
  // A held arrow key: the newest target wins, nothing queues up.
  engine.RequestSeek(2 * kSecondUs, smPrecise);
  engine.RequestSeek(9 * kSecondUs, smKeyframe);
  EXPECT_TRUE(engine.SeekPending());
  const TSeekRequest taken = control.PendingSeek();
  EXPECT_EQ(taken.TargetUs, 9 * kSecondUs);
  EXPECT_FALSE(taken.Precise);
  // A request that comes while the read thread seeks stays for its next pass.
  engine.RequestSeek(4 * kSecondUs, smPrecise);
  control.SeekCarriedOut(taken);
  EXPECT_TRUE(engine.SeekPending());
  const TSeekRequest next = control.PendingSeek();
  EXPECT_NE(next.Serial, taken.Serial);
  EXPECT_EQ(next.TargetUs, 4 * kSecondUs);
  EXPECT_TRUE(next.Precise);
  control.SeekCarriedOut(next);
  EXPECT_FALSE(engine.SeekPending());
}

}  // namespace
}  // namespace kst::test::stream
