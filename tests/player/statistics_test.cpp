// The playback statistics count what they claim: a short file played headless
// to its end, then a seek that must be counted and timed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>

#include "kestrune/kestrune.h"
#include "engine/util/main_thread.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;

namespace {

TEST(PlaybackStatistics, CountPicturesPacketsOpenAndSeeks) {
  test::UseHeadlessSdl();
  test::LoadSystemLibraries();
  TFFPlayer player;
  // The end: the position reported reaches the duration (an end can also be
  // reported before the first packet is queued).
  std::atomic<std::int64_t> duration{0}, position{-1};
  player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int, int, int&, int&) { duration = d; };
  player.OnPosition = [&](TCustomPlayer*, std::int64_t pts) { position = pts; };

  EXPECT_EQ(player.GetStatistics().PicturesShown, 0u);
  ASSERT_TRUE(player.Open(test::Fixture("av_h264_aac.mp4"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return duration.load() > 0 && position.load() >= duration.load(); }))
      << "playback never ended";
  // The end is reported once the queues are empty; the last picture may
  // still be on its way to the screen.
  ASSERT_TRUE(test::ServeUntil([&] {
    const TStatistics s = player.GetStatistics();
    return s.PicturesShown == s.PicturesDecoded;
  }));
  const TStatistics end = player.GetStatistics();
  EXPECT_GT(end.PicturesDecoded, 0u);
  EXPECT_EQ(end.PicturesShown, end.PicturesDecoded);
  EXPECT_LE(end.PicturesLate, end.PicturesShown);
  EXPECT_EQ(end.AvCount, end.PicturesShown);
  EXPECT_LE(end.AvMeanMs, end.AvMaxMs);
  EXPECT_LE(end.AvP95Ms, end.AvMaxMs);
  EXPECT_GE(end.AvP95Ms, 0.0);
  // Every packet of the file was read, and each gave at most one picture.
  EXPECT_GT(end.VideoPackets, 0u);
  EXPECT_GT(end.AudioPackets, 0u);
  EXPECT_EQ(end.SubtitlePackets, 0u);
  EXPECT_LE(end.PicturesDecoded, end.VideoPackets);
  EXPECT_GT(end.OpenMs, 0.0);
  EXPECT_EQ(end.Seeks, 0u);
  EXPECT_LT(end.LastSeekMs, 0.0);

  // A seek back to the start: counted, and timed once its first picture is shown.
  const std::uint64_t shownBefore = end.PicturesShown;
  player.Seek(0);
  EXPECT_EQ(player.GetStatistics().Seeks, 1u);
  EXPECT_TRUE(test::ServeUntil([&] { return player.GetStatistics().LastSeekMs > 0; })) << "seek never timed";
  const TStatistics seeked = player.GetStatistics();
  EXPECT_GT(seeked.PicturesShown, shownBefore);
  EXPECT_GT(seeked.VideoPackets, end.VideoPackets);  // read again from the start

  // The record of the file outlives its engine.
  player.Stop();
  const TStatistics closed = player.GetStatistics();
  EXPECT_EQ(closed.Seeks, 1u);
  EXPECT_GE(closed.PicturesShown, seeked.PicturesShown);
  EXPECT_EQ(closed.OpenMs, end.OpenMs);
}

TEST(PlaybackStatistics, FormatsOneLineOfKeyValuePairs) {
  TStatistics s;
  s.PicturesDecoded = 12;
  s.PicturesShown = 11;
  s.AvP95Ms = 3.5;
  s.LastSeekMs = -1;
  const std::string line = FormatStatistics(s);
  EXPECT_NE(line.find("decoded=12 shown=11 "), std::string::npos) << line;
  EXPECT_NE(line.find("av_p95_ms=3.5 "), std::string::npos) << line;
  EXPECT_NE(line.find("last_seek_ms=-1.0 "), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
