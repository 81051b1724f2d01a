// Clocks, pause and seek requests on states set up by hand.
#include <atomic>
#include <chrono>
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
