// Where a seek lands, on a clip whose keyframes are 4 s apart (0, 4, 8 s):
// the first picture after a precise seek is the one whose time span holds
// the target, shown at the target; a keyframe seek lands on the keyframe at
// or before it; the pictures decoded only to reach the target never reach
// the frame hook. An input that cannot seek refuses and plays on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::TEventRecorder;

namespace {

constexpr int kFps = 25;
constexpr int kFrames = 250;  // 10 s
constexpr std::int64_t kSecondUs = 1000000;

struct THooked {
  std::int64_t PtsUs;
  int Index;
};

class SeekLanding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override {
    events.Attach(player);
    player.OnHook = [this](TCustomPlayer*, TBitmap& bitmap, std::int64_t pts) {
      std::lock_guard lock(mutex);
      hooked.push_back({pts, test::StripIndex(bitmap)});
    };
    player.SetHook(true);
  }
  std::vector<THooked> Hooked() const {
    std::lock_guard lock(mutex);
    return hooked;
  }
  // The first picture hooked from entry From on that satisfies Pred.
  std::optional<THooked> WaitHooked(std::size_t from, const std::function<bool(const THooked&)>& pred) {
    std::optional<THooked> found;
    test::ServeUntil([&] {
      const std::vector<THooked> all = Hooked();
      for (std::size_t i = from; i < all.size(); ++i)
        if (pred(all[i])) {
          found = all[i];
          return true;
        }
      return false;
    });
    return found;
  }

  TFFPlayer player;
  TEventRecorder events;
  mutable std::mutex mutex;
  std::vector<THooked> hooked;
};

TEST_F(SeekLanding, TheFirstPictureIsTheOneAtTheTarget) {
  struct Case {
    const char* What;
    double FromS;  // < 0: the seek is asked before anything is read
    double TargetS;
    TSeekMode Mode;
    int Frame;  // the first picture shown
  };
  const Case cases[] = {
      {"start", -1, 0, smPrecise, 0},
      {"between keyframes", -1, 2.30, smPrecise, 57},
      {"just after a keyframe", -1, 4.10, smPrecise, 102},
      {"just before the next keyframe", -1, 7.95, smPrecise, 198},
      {"in the last second", -1, 9.50, smPrecise, 237},
      {"past the end", -1, 60, smPrecise, kFrames - 1},
      {"backward within one keyframe interval", 7.5, 5.30, smPrecise, 132},
      {"keyframe mode, never after the target", -1, 7.95, smKeyframe, 100},
      {"keyframe mode, backward", 7.5, 5.30, smKeyframe, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      std::lock_guard lock(mutex);
      hooked.clear();
    }
    events.Clear();
    // The way to FromS is precise in every case: the pictures before the
    // second seek all lie at or after FromS.
    player.SeekMode = c.FromS >= 0 ? smPrecise : c.Mode;
    const auto target = static_cast<std::int64_t>(std::llround(c.TargetS * kSecondUs));
    const double asked = c.FromS >= 0 ? c.FromS : c.TargetS;
    // Asked while the file opens: the first picture read is the seek's.
    events.OnFileOpenHook = [&](std::int64_t, int, int, int&, int&) {
      player.Seek(static_cast<std::int64_t>(std::llround(asked * kSecondUs)));
    };
    ASSERT_TRUE(player.Open(test::Fixture("long_gop.mkv"), 0)) << player.LastError();
    std::size_t from = 0;
    if (c.FromS >= 0) {
      // Playing at FromS, then back: the seek's first picture is the first
      // one hooked that lies before FromS.
      ASSERT_TRUE(WaitHooked(0, [&](const THooked&) { return true; }));
      from = Hooked().size();
      player.SeekMode = c.Mode;
      player.Seek(target);
    }
    const auto first = WaitHooked(from, [&](const THooked& h) {
      return c.FromS < 0 || h.PtsUs < static_cast<std::int64_t>(c.FromS * kSecondUs) - 40000;
    });
    ASSERT_TRUE(first) << "no picture after the seek";
    EXPECT_EQ(first->Index, c.Frame);
    const std::int64_t framePts = c.Frame * kSecondUs / kFps;
    if (c.Mode == smPrecise && target < kFrames * kSecondUs / kFps) {
      // Shown at the target itself, and no picture before the target was
      // converted or hooked on the way there.
      EXPECT_NEAR(first->PtsUs, target, 1000);
    } else {
      EXPECT_NEAR(first->PtsUs, framePts, 1000);
      EXPECT_LE(first->PtsUs, target);
    }
    const std::vector<THooked> all = Hooked();
    if (c.FromS < 0) {
      EXPECT_EQ(all.front().Index, c.Frame) << "a picture before the seek's was hooked";
    }
    // The position reports start where the seek landed.
    if (c.Mode == smPrecise && target < kFrames * kSecondUs / kFps) {
      const auto afterSeek = [&](std::int64_t p) {
        return c.FromS < 0 || p < static_cast<std::int64_t>(c.FromS * kSecondUs) - 40000;
      };
      std::optional<std::int64_t> position;
      ASSERT_TRUE(test::ServeUntil([&] {
        for (std::int64_t p : events.Positions())
          if (afterSeek(p)) {
            position = p;
            return true;
          }
        return false;
      }));
      EXPECT_GE(*position, target - 1000);
      EXPECT_LT(*position, target + 200000);
    }
    player.Stop(true);
  }
}

TEST_F(SeekLanding, AnInputThatCannotSeekRefusesAndPlaysOn) {
  const std::string dir = test::MakeTempDir("fifo");
  const std::string fifo = dir + "/clip.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ifstream source(test::Fixture("long_gop.mkv"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::atomic<bool> stop{false};
  // Writes the clip into the pipe as a download would arrive.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size() && !stop.load()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const bool opened = player.Open(fifo, 0);
  EXPECT_TRUE(opened) << player.LastError();
  if (opened) {
    ASSERT_TRUE(WaitHooked(0, [](const THooked& h) { return h.Index >= 10; }));
    const std::size_t before = Hooked().size();
    player.Seek(6 * kSecondUs);
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountLog(fifo + ": error while seeking") == 1; }));
    // Nothing moved: the pictures go on from where they were.
    const auto next = WaitHooked(before, [](const THooked&) { return true; });
    ASSERT_TRUE(next);
    EXPECT_LT(next->Index, 100);
    player.Stop(true);
  }
  stop.store(true);
  // A writer still waiting for a reader is released by one.
  const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (unblock >= 0) close(unblock);
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

}  // namespace
