// Pictures against the sound, end to end on the dummy audio device (which
// takes its buffers in real time): the error stays within a few milliseconds
// through a pause and a seek; a decoder too slow for the clip drops pictures
// and keeps the pace of the sound, and with dropping off it falls behind as it
// always did.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

class Sync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override { events.Attach(player); }
  bool PlayToEnd(std::chrono::seconds within) {
    return test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, within);
  }
  // Plays the 3 s av_h264_aac.mp4 to its end with the OnHook set: the wall
  // time from the open and the statistics at the end.
  void PlayClipWithHook(double& wall, TStatistics& stats) {
    player.SetHook(true);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.Open(test::Fixture("av_h264_aac.mp4"), 0)) << player.LastError();
    ASSERT_TRUE(PlayToEnd(30s));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stats = player.GetStatistics();
    player.Stop(true);
    player.SetHook(false);
  }

  TFFPlayer player;
  test::TEventRecorder events;
};

TEST_F(Sync, PicturesStayWithTheSoundThroughAPauseAndASeek) {
  ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
  test::ServeUntil([] { return false; }, 1500ms);
  player.Pause();
  test::ServeUntil([] { return false; }, 400ms);
  player.PauseResume();
  test::ServeUntil([] { return false; }, 1000ms);
  player.Seek(6300000);  // forward into the middle of a keyframe interval
  test::ServeUntil([] { return false; }, 1000ms);
  player.Seek(2100000);  // and back

  ASSERT_TRUE(PlayToEnd(30s));
  const TStatistics s = player.GetStatistics();
  player.Stop(true);
  EXPECT_GT(s.AvCount, 150u);
  EXPECT_GT(s.DecoderThreads, 1) << "the decoder chooses its own threads";
  EXPECT_EQ(s.Underruns, 0u);
  if (!test::kTimingMeasurable) GTEST_SKIP() << "timing bounds need an optimised build";
  EXPECT_LE(s.AvP95Ms, 5.0);
  EXPECT_LE(s.AvMaxMs, 20.0);
  EXPECT_EQ(s.PicturesDropped, 0u);
}

// A host whose user-interface thread serves nothing for 2 s: the sound plays
// on without an underrun, the pictures go on being shown in time, the
// positions of those 2 s come as one (the newest), and sync holds after.
TEST_F(Sync, ABusyHostStallsNeitherTheSoundNorThePictures) {
  ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] {
    const auto p = events.Positions();
    return !p.empty() && p.back() >= 1000000;
  }));
  const std::int64_t before = events.Positions().back();
  const std::size_t reportsBefore = events.Positions().size();
  const std::uint64_t shownBefore = player.GetStatistics().PicturesShown;
  std::this_thread::sleep_for(2s);  // busy: no hand-over is served
  const TStatistics busy = player.GetStatistics();
  EXPECT_EQ(events.Positions().size(), reportsBefore);
  // 25 pictures a second: a play thread that waited for the host would show none.
  EXPECT_GT(busy.PicturesShown, shownBefore + 35);
  EXPECT_EQ(busy.Underruns, 0u);
  EXPECT_TRUE(CheckSynchronize());
  // The positions of the busy time come as one, the newest (one more may
  // have come while it was served).
  const auto served = events.Positions();
  ASSERT_GE(served.size(), reportsBefore + 1);
  EXPECT_LE(served.size(), reportsBefore + 2);
  EXPECT_GE(served[reportsBefore], before + 1800000);
  // The next second: positions come as the pictures do.
  test::ServeUntil([] { return false; }, 1s);
  EXPECT_GT(events.Positions().size(), reportsBefore + 15);
  const TStatistics after = player.GetStatistics();
  player.Stop(true);
  EXPECT_EQ(after.Underruns, 0u);
  if (!test::kTimingMeasurable) GTEST_SKIP() << "timing bounds need an optimised build";
  EXPECT_LE(after.AvP95Ms, 5.0);
  EXPECT_LE(after.AvMaxMs, 20.0);
}

// The frame hook is the decoder's test seam here: it runs on the decoder
// thread for every picture that is converted, so a hook that takes longer
// than a picture lasts makes the decoder too slow for the clip.
TEST_F(Sync, ASlowDecoderDropsPicturesAndKeepsThePaceOfTheSound) {
  struct TCase {
    bool Drop;
  } const cases[] = {{true}, {false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Drop ? "dropping" : "not dropping");
    events.Clear();
    player.DropLatePictures = c.Drop;
    player.OnHook = [](TCustomPlayer*, TBitmap&, std::int64_t) { std::this_thread::sleep_for(60ms); };
    double wall = 0;
    TStatistics s;
    ASSERT_NO_FATAL_FAILURE(PlayClipWithHook(wall, s));
    EXPECT_EQ(s.Underruns, 0u) << "the sound never waits for the pictures";
    if (c.Drop) {
      EXPECT_GT(s.PicturesDropped, 10u);
      if (test::kTimingMeasurable) {
        EXPECT_LT(wall, 3.0 + 0.8) << "the 3 s clip ends with its sound";
        EXPECT_LT(s.AvMaxMs, 150.0);
      }
    } else {
      EXPECT_EQ(s.PicturesDropped, 0u);
      // Every picture shown, the last perhaps still queued when the end came.
      EXPECT_GE(s.PicturesShown + 1, s.PicturesDecoded);
      if (test::kTimingMeasurable) {
        EXPECT_GT(wall, 4.0) << "every picture shown, at the decoder's pace";
        EXPECT_GT(s.AvMaxMs, 300.0);
      }
    }
  }
}

// The hook again as the seam: the first picture comes late (a 4K picture on
// frame threads takes that long). The sound waits for it, so both start
// together, but never longer than 300 ms.
TEST_F(Sync, TheSoundStartsWithTheFirstPictureButWaitsForItOnlySoLong) {
  struct TCase {
    std::chrono::milliseconds FirstPictureLate;
    double AvMaxBelowMs;  // the first pictures are on time with the sound
    double WallBelowS;    // the 3 s clip: the sound waited at most 300 ms
  } const cases[] = {{150ms, 40.0, 3.0 + 0.15 + 0.3}, {700ms, 1000.0, 3.0 + 0.3 + 0.3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "first picture " << c.FirstPictureLate.count() << " ms late");
    events.Clear();
    std::atomic<int> pictures{0};
    player.OnHook = [&](TCustomPlayer*, TBitmap&, std::int64_t) {
      if (pictures.fetch_add(1) == 0) std::this_thread::sleep_for(c.FirstPictureLate);
    };
    double wall = 0;
    TStatistics s;
    ASSERT_NO_FATAL_FAILURE(PlayClipWithHook(wall, s));
    EXPECT_EQ(s.Underruns, 0u);
    if (!test::kTimingMeasurable) continue;
    EXPECT_LT(s.AvMaxMs, c.AvMaxBelowMs);
    EXPECT_LT(wall, c.WallBelowS);
  }
}

}  // namespace
