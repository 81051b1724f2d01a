// What the component promises a host about its events: every state on the
// user-interface thread and in order, a file opened from a state handler (a
// playlist), handlers that call the component back while it works, and the
// queries that need no event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;

namespace {

class HostContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override { events.Attach(player); }
  std::vector<std::int64_t> States() const {
    std::vector<std::int64_t> states;
    for (const TEventRecorder::TEntry& e : events.Entries())
      if (e.Kind == TEventRecorder::ekState) states.push_back(e.Value);
    return states;
  }

  TFFPlayer player;
  TEventRecorder events;
};

TEST_F(HostContract, EveryStateComesOnTheUserInterfaceThreadInOrder) {
  ASSERT_TRUE(player.Open(test::Fixture("video_only.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psPlay) == 1; }));
  EXPECT_EQ(player.PlayState(), psPlay);
  player.Pause();
  EXPECT_EQ(player.PlayState(), psPause);
  EXPECT_TRUE(player.Paused());
  player.PauseResume();
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) == 1; }));
  EXPECT_EQ(player.PlayState(), psEnd);
  EXPECT_TRUE(player.Opened()) << "the file stays open at its end";
  player.Stop(true);
  EXPECT_EQ(player.PlayState(), psStop);
  EXPECT_EQ(States(), (std::vector<std::int64_t>{psPlay, psPause, psResume, psEnd, psStop}));
  for (const TEventRecorder::TEntry& e : events.Entries()) EXPECT_EQ(e.Thread, std::this_thread::get_id());
}

// What every playlist does: the next file is opened from the psEnd handler.
// The first file's psStop comes before the second one's OnFileOpen, and the
// second plays to its own end.
TEST_F(HostContract, AFileOpenedFromTheEndHandlerPlaysToItsEnd) {
  const std::vector<std::string> files = {"audio_s16.wav", "video_only.mkv"};
  std::size_t next = 1;
  std::vector<bool> opened;
  player.OnState = [&, record = player.OnState](TCustomPlayer* sender, TPlayState state) {
    record(sender, state);
    if (state == psEnd && next < files.size()) opened.push_back(sender->Open(test::Fixture(files[next++]), 0));
  };
  ASSERT_TRUE(player.Open(test::Fixture(files[0]), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) == 2; }, 30s));
  EXPECT_EQ(opened, std::vector<bool>{true});
  player.Stop(true);
  EXPECT_EQ(States(), (std::vector<std::int64_t>{psPlay, psEnd, psStop, psPlay, psEnd, psStop}));
  std::vector<int> order;  // file opens (0) and stops (1)
  for (const TEventRecorder::TEntry& e : events.Entries()) {
    if (e.Kind == TEventRecorder::ekFileOpen) order.push_back(0);
    if (e.Kind == TEventRecorder::ekState && e.Value == psStop) order.push_back(1);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 1}));
}

// A handler that asks the component while it switches streams or adds a
// subtitle file (both log) is served after the operation, not under its guard.
TEST_F(HostContract, AHandlerMayCallTheComponentWhileItSwitchesStreams) {
  int calls = 0;
  player.OnLog = [&, record = player.OnLog](TCustomPlayer* sender, TLogType type, const std::string& text) {
    record(sender, type, text);
    sender->GetStatistics();
    sender->Opened();
    sender->VideoStreamIndex();
    ++calls;
  };
  ASSERT_TRUE(player.Open(test::Fixture("av_mkv.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psPlay) == 1; }));
  const int before = calls;
  player.SetAudioStreamIndex(99);
  EXPECT_FALSE(player.AddSubtitleFile("/no/such/file.srt"));
  EXPECT_GE(calls, before + 2) << "both refusals were logged before the calls returned";
  player.Stop(true);
}

// The queries a host makes without waiting for an event.
TEST_F(HostContract, QueriesTellTheFileWithoutAnEvent) {
  EXPECT_EQ(player.Position(), -1);
  EXPECT_EQ(player.Duration(), -1);
  EXPECT_TRUE(player.Streams().empty());
  ASSERT_TRUE(player.Open(test::Fixture("two_audio.mkv"), 0)) << player.LastError();
  EXPECT_GT(player.Duration(), 0);
  const std::vector<TStreamInfo> streams = player.Streams();
  std::vector<std::string> audio;
  for (const TStreamInfo& s : streams) {
    if (s.Kind != TStreamKind::Audio) continue;
    audio.push_back(s.Language);
    EXPECT_FALSE(s.Codec.empty());
    EXPECT_GT(s.Channels, 0);
  }
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_NE(audio[0], audio[1]) << "each track's language";
  ASSERT_TRUE(test::ServeUntil([&] { return player.Position() >= 200000; }));
  player.Stop(true);
  EXPECT_TRUE(player.Streams().empty());
  EXPECT_EQ(player.Duration(), -1);
}

// While the play thread closes the file, the host goes on seeking and asking
// the probe: neither may read the input the read thread is closing (under
// AddressSanitizer such a read is a use after free).
TEST_F(HostContract, SeeksAndProbeQueriesWhileTheFileClosesReadNoClosedInput) {
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(player.Open(test::Fixture("av_mkv.mkv"), 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return player.Position() >= 0; }));
    player.Stop(false);  // the play thread closes the file on its own
    while (player.Opened()) {
      player.Seek(1000000);
      player.Probe().GetInfoText();
    }
    player.Stop(true);
    EXPECT_EQ(player.Probe().StreamCount(), -1) << "the probe let go of the file";
    EXPECT_TRUE(player.Probe().GetInfoText().empty());
  }
}

}  // namespace
