// The component under load: many Open/Stop cycles, seek storms, pause and
// resume storms, stream switching while playing, and Destroy during
// playback. Every test ends by itself; a watchdog prints every thread's
// stack and aborts when one hangs. Run with KESTRUNE_STRESS=full for the full
// counts (CI, ./run sanitize); the default counts keep ./run test short.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"
#include "support/watchdog.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool Full() {
  const char* mode = std::getenv("KESTRUNE_STRESS");
  return mode && std::string(mode) == "full";
}
int Count(int full, int reduced) { return Full() ? full : reduced; }

// Sanitizers slow every thread down several times.
std::chrono::milliseconds Limit(std::chrono::minutes plain) { return kSanitized ? plain * 6 : plain; }

class Stress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override { events.Attach(player); }

  void OpenAndPlay(const std::string& name) {
    ASSERT_TRUE(player.Open(test::Fixture(name), 0)) << name << ": " << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psPlay) > 0; }));
  }
  // Serves hand-overs for a while (the test thread is the interface thread).
  static void ServeFor(std::chrono::milliseconds time) {
    test::ServeUntil([] { return false; }, time);
  }
  // Playback still moves: a seek to At is carried out and reported.
  bool ReportsPositionFrom(std::int64_t atUs) {
    events.Clear();
    player.Seek(atUs);
    return test::ServeUntil([&] {
      for (std::int64_t p : events.Positions())
        if (p >= atUs) return true;
      return false;
    });
  }

  TFFPlayer player;
  TEventRecorder events;
  std::mt19937 random{20240601};
};

TEST_F(Stress, OpenStopCyclesAcrossFixturesLeakNothing) {
  const std::vector<std::string> files = {"av_mkv.mkv",      "av_h264_aac.mp4", "audio_s16.wav", "dvdsub.mkv",
                                          "av_mpeg4_mp3.avi", "dvbsub_2prog.ts", "audio.flac",    "video_only.mkv"};
  const int cycles = Count(300, 24);
  test::TWatchdog watchdog(Limit(10min), "Open/Stop cycles");
  long afterFirst = 0;
  for (int i = 0; i < cycles; ++i) {
    const std::string& name = files[static_cast<std::size_t>(i) % files.size()];
    SCOPED_TRACE("cycle " + std::to_string(i) + " " + name);
    player.WantedSubtitleStream = i % 3 == 0 ? 0 : -1;
    events.Clear();
    OpenAndPlay(name);
    ServeFor(std::chrono::milliseconds(random() % 120));
    player.Stop();
    ASSERT_FALSE(player.Opened());
    ASSERT_EQ(events.CountState(psStop), 1u);
    // Two rounds over the files have loaded every decoder and let the
    // decoders' threads make their allocator arenas, which keep freed memory.
    if (i + 1 == 2 * static_cast<int>(files.size())) afterFirst = test::ResidentBytes();
  }
  // Sanitizers keep freed memory in quarantine; there LeakSanitizer judges.
  if (!kSanitized) {
    EXPECT_LT(test::ResidentBytes() - afterFirst, 10L << 20);
  }
}

TEST_F(Stress, RandomSeeksDuringPlayback) {
  const int seeks = Count(1000, 100);
  test::TWatchdog watchdog(Limit(6min), "random seeks");
  OpenAndPlay("av_mkv.mkv");
  std::uniform_int_distribution<std::int64_t> position(0, 3000000);
  for (int i = 0; i < seeks; ++i) {
    player.Seek(position(random));
    ServeFor(std::chrono::milliseconds(random() % 8));
  }
  EXPECT_TRUE(ReportsPositionFrom(1000000));
  player.Stop();
  EXPECT_EQ(events.CountState(psStop), 1u);
}

TEST_F(Stress, PauseResumeStormKeepsStatesInStep) {
  const int toggles = Count(1000, 100);
  test::TWatchdog watchdog(Limit(6min), "pause/resume storm");
  OpenAndPlay("av_h264_aac.mp4");
  events.Clear();
  for (int i = 0; i < toggles; ++i) {
    if (random() % 4 == 0) player.Seek(static_cast<std::int64_t>(random() % 2500000));
    player.PauseResume();
    ServeFor(std::chrono::milliseconds(random() % 6));
  }
  // Every toggle reported once, alternating, starting with a pause.
  std::vector<std::int64_t> states;
  for (const auto& e : events.Entries()) {
    if (e.Kind == TEventRecorder::ekState && (e.Value == psPause || e.Value == psResume)) states.push_back(e.Value);
  }
  ASSERT_EQ(states.size(), static_cast<std::size_t>(toggles));
  for (std::size_t i = 0; i < states.size(); ++i) {
    ASSERT_EQ(states[i], i % 2 == 0 ? psPause : psResume) << i;
  }
  // An even number of toggles leaves it playing.
  EXPECT_TRUE(ReportsPositionFrom(500000));
  player.Stop();
}

TEST_F(Stress, StreamSwitchingWhilePlaying) {
  struct TSwitches {
    std::string File;
    std::vector<int> Audio;     // indexes to cycle through (empty: none)
    std::vector<int> Subtitle;  // -1 closes the subtitle stream
  };
  const TSwitches files[] = {
      {"two_audio.mkv", {1, 2}, {}},
      {"dvdsub.mkv", {}, {2, -1}},
      {"dvbsub_2prog.ts", {1, 4}, {2, 5, -1}},
  };
  const int switches = Count(300, 40);
  test::TWatchdog watchdog(Limit(8min), "stream switching");
  for (const TSwitches& f : files) {
    SCOPED_TRACE(f.File);
    events.Clear();
    OpenAndPlay(f.File);
    for (int i = 0; i < switches; ++i) {
      if (!f.Audio.empty()) {
        const int audio = f.Audio[static_cast<std::size_t>(i) % f.Audio.size()];
        player.SetAudioStreamIndex(audio);
        ASSERT_EQ(player.AudioStreamIndex(), audio) << i;
      }
      if (!f.Subtitle.empty()) {
        const int subtitle = f.Subtitle[static_cast<std::size_t>(i) % f.Subtitle.size()];
        player.SetSubtitleStreamIndex(subtitle);
        ASSERT_EQ(player.SubtitleStreamIndex(), subtitle) << i;
      }
      if (i % 50 == 49) player.Seek(0);  // keeps the file from running out
      ServeFor(std::chrono::milliseconds(random() % 10));
    }
    player.Stop();
    EXPECT_EQ(events.CountState(psStop), 1u);
  }
}

// Snapshots from another thread while files close, both from the interface
// thread (Stop) and from the play thread itself (a handler that stops at the
// end): each snapshot sees a whole picture or none, never a freed one (the
// sanitizer runs check the memory).
TEST_F(Stress, SnapshotsWhileFilesCloseSeeAWholePictureOrNone) {
  const int rounds = Count(20, 8);
  test::TWatchdog watchdog(Limit(4min), "snapshots while closing");
  std::atomic<bool> done{false};
  std::atomic<int> pictures{0};
  std::thread snapshots([&] {
    while (!done.load()) {
      std::int64_t pts = 0;
      const TBitmap& bitmap = player.CurrentPicture(pts);
      // A picture, whole or the black one before the first, has the
      // video's size (both clips are 320 x 240); no file: empty.
      if (!bitmap.Empty()) {
        EXPECT_EQ(bitmap.Width(), 320);
        EXPECT_EQ(bitmap.Height(), 240);
        pictures.fetch_add(1);
      }
    }
  });
  player.OnState = [&](TCustomPlayer* sender, TPlayState state) {
    if (state == psEnd) sender->Stop(false);  // the play thread closes the file
  };
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(player.Open(test::Fixture(i % 2 ? "video_only.mkv" : "av_mkv.mkv"), 0)) << player.LastError();
    if (i % 2) {
      ServeFor(std::chrono::milliseconds(random() % 300));
      player.Stop();
    } else {
      player.Seek(60000000);  // to the end at once: the handler stops
      ASSERT_TRUE(test::ServeUntil([&] { return !player.Opened(); }));
    }
  }
  done.store(true);
  snapshots.join();
  player.Stop();
  EXPECT_GT(pictures.load(), 0);
}

TEST_F(Stress, DestroyDuringPlayback) {
  const std::vector<std::string> files = {"av_mkv.mkv", "dvdsub.mkv", "audio.mp3", "av_mpeg2_mp2.mpg"};
  const int rounds = Count(100, 12);
  test::TWatchdog watchdog(Limit(6min), "Destroy during playback");
  for (int i = 0; i < rounds; ++i) {
    const std::string& name = files[static_cast<std::size_t>(i) % files.size()];
    SCOPED_TRACE("round " + std::to_string(i) + " " + name);
    TEventRecorder local;
    {
      auto doomed = std::make_unique<TFFPlayer>();
      local.Attach(*doomed);
      doomed->WantedSubtitleStream = 0;
      ASSERT_TRUE(doomed->Open(test::Fixture(name), 0)) << doomed->LastError();
      ServeFor(std::chrono::milliseconds(random() % 200));
      if (i % 3 == 0) doomed->Pause();
    }
    // Destroy stops the file silently.
    EXPECT_EQ(local.CountState(psStop), 0u);
  }
}

}  // namespace
