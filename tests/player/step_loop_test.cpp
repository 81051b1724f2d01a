// Frame steps and the A-B loop through the component, on a clip whose
// keyframes are 4 s apart (0, 4, 8 s), so a step back decodes its way from a
// keyframe up to the picture before. The picture on screen tells which frame
// it is by the generator's frame-index strip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/playback_engine.h"
#include "engine/player/player_core.h"
#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;
using kst::test::TEventRecorder;

namespace step_loop_tests {
namespace {

constexpr std::int64_t kFrameUs = 40000;  // 25 fps
constexpr std::int64_t kSecondUs = 1000000;

class StepAndLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override {
    events.Attach(player);
    player.SeekMode = smPrecise;
    // Every position reaches the handler: none is coalesced into a later one
    // while the test thread is busy, so the seams are the engine's.
    TPlayerAccess::Core(player).SetPositionWait(std::chrono::hours(1));
  }
  std::int64_t LastPosition() const {
    const std::vector<std::int64_t> positions = events.Positions();
    return positions.empty() ? -1 : positions.back();
  }

  // One step and its psStep; the frame on screen then, with its time.
  struct TShown {
    int Frame = -1;
    std::int64_t PtsUs = -1;
  };
  TShown Step(bool forward) {
    const std::size_t before = events.CountState(psStep);
    if (forward)
      player.StepForward();
    else
      player.StepBackward();
    TShown shown;
    if (!test::ServeUntil([&] { return events.CountState(psStep) > before; }, 5s)) return shown;
    shown.Frame = test::StripIndex(player.CurrentPicture(shown.PtsUs));
    return shown;
  }
  // Ten steps one way from frame From (from playing, the play thread may
  // show Slack pictures more before the first step pauses it): consecutive
  // frames, each with its psStep, its time and the position at that time.
  void TenSteps(bool forward, int from, int slack) {
    const int way = forward ? 1 : -1;
    int last = from;
    for (int n = 1; n <= 10; ++n) {
      SCOPED_TRACE((forward ? "forward step " : "backward step ") + std::to_string(n));
      const TShown shown = Step(forward);
      ASSERT_GE(shown.Frame, 0) << "no psStep";
      if (n == 1) {
        EXPECT_GE((shown.Frame - from) * way, 1);
        EXPECT_LE((shown.Frame - from) * way, 1 + slack);
      } else {
        EXPECT_EQ(shown.Frame, last + way);
      }
      last = shown.Frame;
      // A step back is shown a little into its picture's span (the precise
      // seek's target), never into the next one's.
      EXPECT_GE(shown.PtsUs, shown.Frame * kFrameUs);
      EXPECT_LT(shown.PtsUs, (shown.Frame + 1) * kFrameUs);
      EXPECT_NEAR(static_cast<double>(LastPosition()), static_cast<double>(shown.PtsUs), 1000);
      EXPECT_TRUE(player.Paused());
      EXPECT_EQ(player.PlayState(), psPause);
    }
  }

  TFFPlayer player;
  TEventRecorder events;
};

TEST_F(StepAndLoop, TenStepsEachWayLandOnConsecutiveFrames) {
  ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
  player.Seek(3400000);
  ASSERT_TRUE(test::ServeUntil([&] { return LastPosition() >= 3500000; }));

  // Forward from playing: the step pauses first and shows the next picture.
  std::int64_t at = 0;
  const int playing = test::StripIndex(player.CurrentPicture(at));
  TenSteps(true, playing, 2);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(events.CountState(psPause), 1u);
  EXPECT_LT(events.FindState(psPause), events.FindState(psStep));
  std::int64_t steppedUs = 0;
  player.CurrentPicture(steppedUs);

  // The resume plays on from the stepped picture: the sound of the new
  // position starts there, not where the pause left the sound ten pictures
  // before.
  player.PauseResume();
  TPlaybackEngine* engine = TPlayerAccess::Core(player).Engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(test::ServeUntil([&] {
    return engine->Clock().HeardSerial() == engine->Control().PositionSerial() && engine->Clock().HeardClockRunning();
  }));
  const double heardUs = engine->Clock().AudioClock() * kSecondUs;
  EXPECT_GE(heardUs, static_cast<double>(steppedUs - kFrameUs));
  EXPECT_LT(heardUs, static_cast<double>(steppedUs + 500000));
  ASSERT_TRUE(test::ServeUntil([&] { return LastPosition() >= 4300000; }));

  // Backward from a pause, across the keyframe at 4 s: what was decoded
  // before the pause still goes on screen, then the steps go back from the
  // picture that stands there.
  player.Pause();
  test::ServeUntil([] { return false; }, 300ms);
  const std::size_t steps = events.CountState(psStep);
  const int paused = test::StripIndex(player.CurrentPicture(at));
  TenSteps(false, paused, 0);
  EXPECT_EQ(events.CountState(psPause), 2u);
  EXPECT_EQ(events.CountState(psStep), steps + 10);
}

// A decoder that fell behind the sound leaves pictures out (the frames no
// other refers to, and all up to a keyframe), also in those it still holds
// when the pause comes. The frame hook is the seam: 150 ms in it per picture
// make the window's clip's decoder four times too slow until 4.1 s.
TEST_F(StepAndLoop, StepsAfterTheDecoderFellBehindShowEveryPicture) {
  std::atomic<bool> slow{true};
  player.OnHook = [&](TCustomPlayer*, TBitmap&, std::int64_t) {
    if (slow) std::this_thread::sleep_for(150ms);
  };
  player.SetHook(true);
  ASSERT_TRUE(player.Open(test::Fixture("window_seek.mp4"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return LastPosition() >= 4100000; }, 15s));
  slow = false;
  player.SetHook(false);
  ASSERT_GT(player.GetStatistics().PicturesDropped, 0u) << "the decoder did not fall behind";
  player.Pause();
  test::ServeUntil([] { return false; }, 300ms);
  std::int64_t at = 0;
  const int paused = test::StripIndex(player.CurrentPicture(at));
  TenSteps(true, paused, 0);
}

TEST_F(StepAndLoop, TheLoopRepeatsWithItsSeamsWithinAFrame) {
  constexpr std::int64_t kA = 1000000;
  constexpr std::int64_t kB = 3000000;
  ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
  player.SetABLoop(kA, kB);
  std::int64_t a = -1, b = -1;
  ASSERT_TRUE(player.ABLoop(a, b));
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(kA, kB));
  player.Seek(kA);

  // The seams: the last position before each jump back and the first after.
  const auto seams = [&] {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    const std::vector<std::int64_t> p = events.Positions();
    for (std::size_t i = 1; i < p.size(); ++i)
      if (p[i] < p[i - 1] - kSecondUs) found.emplace_back(p[i - 1], p[i]);
    return found;
  };
  ASSERT_TRUE(test::ServeUntil([&] { return seams().size() >= 3; }, 20s)) << seams().size() << " jumps back";
  for (const auto& [last, first] : seams()) {
    EXPECT_LE(std::llabs(last - kB), kFrameUs) << "last before the jump " << last;
    EXPECT_LE(std::llabs(first - kA), kFrameUs) << "first after the jump " << first;
  }

  // Cleared, playback runs on past B.
  player.ClearABLoop();
  EXPECT_FALSE(player.ABLoop(a, b));
  const std::size_t jumps = seams().size();
  ASSERT_TRUE(test::ServeUntil([&] { return LastPosition() > kB + 300000; }, 10s));
  EXPECT_EQ(seams().size(), jumps);

  // Another file opens without it.
  player.SetABLoop(kA, kB);
  ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
  EXPECT_FALSE(player.ABLoop(a, b));
}

}  // namespace

}  // namespace step_loop_tests
