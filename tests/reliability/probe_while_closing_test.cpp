// A host thread that asks for the media report and the stream list while
// files end and are stopped on the user-interface thread: the input they
// describe closes meanwhile, and no query may read it once closed. Meant
// for the address and thread sanitizer builds as much as for this one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/binding/avutil_stubs.h"
#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"
#include "support/watchdog.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;

namespace {

class ProbeWhileClosing : public test::TRecordedPlayerTest {};

TEST_F(ProbeWhileClosing, AHostThreadQueriesTheProbeAndStreamsWhileFilesEndAndStop) {
  const std::vector<std::string> files = {test::Fixture("av_mkv.mkv"), test::Fixture("audio_s16.wav"),
                                          test::Fixture("ts_noservice.ts")};
  constexpr int kRounds = 12;
  // Between files every query says so through the library's log: quiet.
  const int level = ff::av_log_get_level();
  ff::av_log_set_level(AV_LOG_QUIET);
  std::atomic<bool> done{false};
  std::atomic<long> queries{0}, described{0};
  std::thread host([&] {
    TMediaProbe& probe = player.Probe();
    while (!done.load()) {
      TFileStreamInfo info;
      probe.GetFileStreamInfo(info);
      const std::string report = probe.GetInfoText();
      const int streams = probe.StreamCount();
      // Whatever is attached is described whole: its streams are counted
      // and the report names the file.
      if (streams > 0 && !report.empty()) described.fetch_add(1);
      probe.FirstAudioStream();
      probe.FirstVideoStream();
      probe.IsAudioStream(0);
      probe.FileName();
      player.Streams();
      queries.fetch_add(1);
    }
  });
  test::TWatchdog watchdog(120s, "queries while files end and stop");
  for (int round = 0; round < kRounds; ++round) {
    const std::string& file = files[static_cast<std::size_t>(round) % files.size()];
    SCOPED_TRACE(file + ", round " + std::to_string(round));
    events.Clear();
    if (!player.Open(file, 0)) {
      ADD_FAILURE() << player.LastError();
      break;
    }
    if (round % 2 == 0) {
      // To its end, near which it starts.
      player.Seek(player.Duration() - 150000);
      EXPECT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 20s)) << "no end came";
    } else {
      // Stopped while it opens its streams and starts to play.
      test::ServeUntil([] { return false; }, std::chrono::milliseconds(5 * round));
    }
    player.Stop();
    EXPECT_FALSE(player.Opened());
    EXPECT_TRUE(player.Streams().empty());
  }
  done.store(true);
  host.join();
  ff::av_log_set_level(level);
  EXPECT_GT(queries.load(), kRounds);
  EXPECT_GT(described.load(), 0) << "no query ever saw a file";
}

}  // namespace
