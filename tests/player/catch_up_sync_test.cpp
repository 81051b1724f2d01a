// A decoder hopelessly too slow for its clip, end to end on the dummy audio
// device: it skips to the keyframes that are still ahead of the sound
// rather than show pictures long after their sound, the sound never waits,
// and the end comes with the sound's instead of after the pictures behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

class CatchUpSync : public test::TRecordedPlayerTest {};

// The frame hook is the seam: it runs on the decoder thread for each picture
// that is shown, so 250 ms in it make the 3 s clip's decoder six times too
// slow (a picture lasts 40 ms), like 4K on a small machine.
TEST_F(CatchUpSync, AHopelesslySlowDecoderSkipsToKeyframesAndEndsWithTheSound) {
  player.OnHook = [](TCustomPlayer*, TBitmap&, std::int64_t) { std::this_thread::sleep_for(250ms); };
  player.SetHook(true);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Open(test::Fixture("av_h264_aac.mp4"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 30s));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const TStatistics s = player.GetStatistics();
  player.Stop(true);
  EXPECT_EQ(s.Underruns, 0u) << "the sound never waits for the pictures";
  EXPECT_EQ(events.CountLog("Video decoding is far behind the sound: pictures are skipped up to the next keyframe."),
            1u)
      << "said once";
  // The first picture and the keyframes at 1 s and 2 s at least; of the 75,
  // those skipped over are never even decoded.
  EXPECT_GE(s.PicturesShown, 3u) << FormatStatistics(s);
  EXPECT_LT(s.PicturesDecoded, 60u) << FormatStatistics(s);
  if (!test::kTimingMeasurable) GTEST_SKIP() << "timing bounds need an optimised build";
  // How many go before the skip depends on the decoder's pace: the frames
  // nothing refers to are left out for half a second first: 45, or 35 when
  // the decoder gets a few more pictures out before the skip (seen on a
  // quiet machine too).
  EXPECT_GT(s.PicturesDropped, 25u) << FormatStatistics(s);
  // The sound waits up to 300 ms for the first picture, then plays 3 s; the
  // pictures still behind it when it ends are not waited for (the rest is
  // the open and a loaded machine's slack).
  EXPECT_LT(wall, 3.0 + 0.3 + 0.5) << "the end comes with the sound";
  // Each picture shown still spends 250 ms in the hook after it was found in
  // time; showing every sixth picture whatever its lateness, as a decoder
  // that does not skip does, puts them 250 ms and more behind on average
  // (with the skip 162-165 ms, or 180 ms with those few more pictures).
  EXPECT_LT(s.AvMeanMs, 210.0) << FormatStatistics(s);
}

}  // namespace
