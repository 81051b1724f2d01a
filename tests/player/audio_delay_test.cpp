// The audio delay end to end on the dummy audio device: the pictures are
// shown that much earlier (a positive delay) or later than the sound, and the
// sync statistics, which measure each picture against the sound heard,
// report exactly that.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

class AudioDelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
};

TEST_F(AudioDelay, TheSyncStatisticsMeasureTheDelayGiven) {
  struct TCase {
    int DelayMs;
    bool Live;  // set while the file opens, rather than before
  } const cases[] = {{200, false}, {-200, true}};
  for (const TCase& c : cases) {
    TFFPlayer player;
    test::TEventRecorder events;
    events.Attach(player);
    if (c.Live)
      events.OnFileOpenHook = [&](std::int64_t, int, int, int&, int&) { player.SetAudioDelay(c.DelayMs); };
    else
      player.SetAudioDelay(c.DelayMs);
    ASSERT_TRUE(player.Open(test::Fixture("av_h264_aac.mp4"), 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 30s)) << c.DelayMs;
    const TStatistics s = player.GetStatistics();
    player.Stop(true);
    EXPECT_EQ(player.AudioDelay(), c.DelayMs);
    EXPECT_GT(s.AvCount, 20u) << c.DelayMs;
    EXPECT_EQ(s.Underruns, 0u) << c.DelayMs;
    if (!test::kTimingMeasurable) continue;
    EXPECT_NEAR(s.AvSignedMeanMs, c.DelayMs, 10.0) << (c.Live ? "live" : "set before the open");
  }
}

}  // namespace
