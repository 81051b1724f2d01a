// The player component without a playing file: operations that must do
// nothing, the refusals of Open, and the delivery rules of Log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "kestrune/kestrune.h"
#include "engine/util/main_thread.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::TEventRecorder;

namespace {

// Child-process check: prints what failed and exits non-zero.
struct Checks {
  // Failed checks gather here, so one run of the child reports them together instead of stopping
  // at the first.
  std::ostringstream failures;
  void That(bool ok, const std::string& what) {
    if (!ok) failures << "failed: " << what << "\n";
  }
  // The exit status carries the verdict to the parent: 0 with nothing gathered, 1 otherwise, with
  // the text on standard error. std::exit does not unwind the stack, so locals of the calling
  // block, such as a player, are not destroyed.
  [[noreturn]] void Done() {
    std::cerr << failures.str();
    std::exit(failures.str().empty() ? 0 : 1);
  }
};

}  // namespace

TEST(PlayerWithoutFile, OperationsDoNothingAndReportNothing) {
  test::UseHeadlessSdl();
  TFFPlayer player;
  TEventRecorder events;
  events.Attach(player);

  // Both values of the flag are tried, since neither may report a stop when nothing was open.
  player.Stop(true);
  player.Stop(false);
  player.Pause();
  player.PauseResume();
  player.Seek(5000000);
  player.SetVideoStreamIndex(0);
  player.SetAudioStreamIndex(1);
  player.SetSubtitleStreamIndex(-1);
  player.HostResized(640, 480);
  player.HostExposed();
  // A start value that is neither 0 nor -1, so the -1 expected below proves that CurrentPicture
  // wrote to it.
  std::int64_t pts = 42;
  TBitmap& picture = player.CurrentPicture(pts);

  // The indexes 0 and 1 asked for above must not stick: without a file there is no stream to
  // choose, and each query still answers -1.
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  EXPECT_EQ(player.AudioStreamIndex(), -1);
  EXPECT_EQ(player.SubtitleStreamIndex(), -1);
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(pts, -1);
  EXPECT_TRUE(events.Entries().empty());
  EXPECT_EQ(player.LastError(), "");
  EXPECT_FALSE(player.Opened());
}

// Libraries are process-wide and stay loaded, so the refusals run in a fresh
// process that has loaded nothing yet.
TEST(PlayerDeathTest, OpenRefusesUntilLibrariesAndSdlAreThere) {
  // In this style the child runs the test binary anew up to this statement, rather than going on
  // from a fork of a process where earlier tests may have loaded libraries.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Checks c;
        TFFPlayer player;
        TEventRecorder events;
        events.Attach(player);
        const auto mainThread = std::this_thread::get_id();

        // A media library that cannot be found: LoadLibraries names the loader's reason.
        FFLoader.SetFileName(libAVCodec, "libavcodec-absent.so.59");
        c.That(!player.LoadLibraries(""), "LoadLibraries fails");
        c.That(!player.LastError().empty() && player.LastError() == FFLoader.LastErrMsg(),
               "LastError is the loader's: " + player.LastError());
        c.That(events.CountLog(FFLoader.LastErrMsg()) == 1, "the loader's reason logged");
        c.That(!player.LibrariesLoaded(), "LibrariesLoaded false");
        FFLoader.SetFileName(libAVCodec, "");

        // Open before the libraries: refused even with OnLog assigned.
        c.That(!player.Open(test::Fixture("av_mkv.mkv"), 0), "Open without libav fails");
        c.That(player.LastError() == "libav not loaded.", "LastError: " + player.LastError());
        c.That(events.CountLog("libav not loaded.") == 1, "libav message logged");

        FFLoader.SetLibraryPath("");
        c.That(FFLoader.Load(RequiredLibraries), "media libraries load: " + FFLoader.LastErrMsg());
        c.That(!player.Open(test::Fixture("av_mkv.mkv"), 0), "Open without SDL fails");
        c.That(player.LastError() == "libsdl not loaded.", "LastError: " + player.LastError());

        // SDL that cannot start: its own reason, trimmed, and SDL left shut down.
        c.That(LoadSDL(""), "SDL loads: " + SDLLastError());
        c.That(player.LibrariesLoaded(), "LibrariesLoaded true");
        setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        c.That(!player.Open(test::Fixture("av_mkv.mkv"), 0), "Open with a broken SDL fails");
        const std::string prefix = "Could not initialize SDL: ";
        const std::string error = player.LastError();
        c.That(error.rfind(prefix, 0) == 0 && error.size() > prefix.size(), "LastError: " + error);
        c.That(error.back() != ' ' && error[prefix.size()] != ' ', "SDL's text trimmed: '" + error + "'");
        c.That(sdl::SDL_WasInit(0) == 0, "SDL shut down after the failure");

        for (const TEventRecorder::TEntry& e : events.Entries()) {
          // For a log entry, Value holds the log type.
          c.That(e.Kind == TEventRecorder::ekLog && e.Value == ltError, "only error logs: " + e.Text);
          c.That(e.Thread == mainThread, "log on the user-interface thread: " + e.Text);
        }
        c.That(events.Count(TEventRecorder::ekLog) == 4, "four refusals logged");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
}

// The text is kept when the flag asks for it, whatever the kind, or when it is an error and no
// handler is there to hear it. So an unflagged error is kept without a handler but not with one,
// and an unflagged info line is never kept.
TEST(PlayerLog, LastErrorFollowsKindFlagAndHandler) {
  struct Case {
    TLogType Kind;
    bool SetLastError;
    bool Handler;
    bool Kept;
  };
  const Case cases[] = {
      {ltInfo, false, true, false},  {ltInfo, true, true, true},   {ltError, false, true, false},
      {ltError, true, true, true},   {ltError, false, false, true}, {ltInfo, false, false, false},
      {ltInfo, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.Kind << " set " << c.SetLastError << " handler " << c.Handler);
    // A new player for each row: LastError left by the row before would otherwise pass for this
    // one's.
    TFFPlayer player;
    TEventRecorder events;
    if (c.Handler) events.Attach(player);
    player.Log(c.Kind, "first", c.SetLastError);
    EXPECT_EQ(player.LastError(), c.Kept ? "first" : "");
    // Counted without serving first: a line logged on this thread reaches the handler before Log
    // returns.
    EXPECT_EQ(events.CountLog("first"), c.Handler ? 1u : 0u);
  }
}

TEST(PlayerLog, EngineThreadsHandTheirOwnLinesToTheUserInterfaceThread) {
  TFFPlayer player;
  TEventRecorder events;
  events.Attach(player);
  constexpr int kThreads = 4, kLines = 25;
  // Nobody serves while the threads log: a logging thread never waits for
  // the host, and no line is lost meanwhile.
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop changes it while the threads run.
    loggers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        player.Log(i % 2 ? ltInfo : ltError, "thread " + std::to_string(t) + " line " + std::to_string(i), false);
    });
  }
  // This thread serves nothing while it joins, so a Log that waited for delivery would hang the
  // test here.
  for (std::thread& t : loggers) t.join();
  EXPECT_EQ(events.Count(TEventRecorder::ekLog), 0u);
  // Serving runs the waiting deliveries on this thread, until all 4 * 25 = 100 lines have come.
  ASSERT_TRUE(test::ServeUntil([&] { return events.Count(TEventRecorder::ekLog) == kThreads * kLines; }));

  std::set<std::string> lines;
  std::vector<int> next(kThreads, 0);
  for (const TEventRecorder::TEntry& e : events.Entries()) {
    EXPECT_EQ(e.Thread, std::this_thread::get_id()) << e.Text;
    lines.insert(e.Text);
    // Each thread's lines come in the order it logged them.
    int t = 0, i = 0;
    // Stops the test on a malformed line, before t is used as an index.
    ASSERT_EQ(std::sscanf(e.Text.c_str(), "thread %d line %d", &t, &i), 2);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << e.Text;
  }
  EXPECT_EQ(events.Count(TEventRecorder::ekLog), static_cast<std::size_t>(kThreads * kLines));
  // The set drops repeats, so a line delivered twice in place of another would keep the count at
  // 100 but leave fewer here.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Handled errors are not kept.
  EXPECT_EQ(player.LastError(), "");
}
