// Chapters: the component's list of a Matroska and an MP4 file, the jumps
// between them (each lands on the picture at the chapter's start, whatever
// SeekMode says), and the console's report lines and chapter keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "player/terminal_session.h"
#include "support/test_support.h"
#include "tools/gen/fixtures.h"

using namespace kst;

namespace {

namespace gen = kestrune::gen;
using namespace std::chrono_literals;

constexpr double kFps = 25;  // both chapter clips

std::int64_t Us(double seconds) { return std::llround(seconds * 1e6); }

class Chapters : public test::TRecordedPlayerTest {};

TEST_F(Chapters, TheComponentListsTheFilesChapters) {
  for (const char* name : {"chapters.mkv", "chapters.mp4", "av_mkv.mkv"}) {
    SCOPED_TRACE(name);
    const gen::Fixture* recipe = gen::Find(name);
    ASSERT_TRUE(recipe);
    player.DisableDisplay = true;
    ASSERT_TRUE(player.Open(test::Fixture(name), 0)) << player.LastError();
    const std::vector<TChapter> chapters = player.Chapters();
    ASSERT_EQ(chapters.size(), recipe->chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      SCOPED_TRACE("chapter " + std::to_string(i));
      const gen::Chapter& want = recipe->chapters[i];
      EXPECT_EQ(chapters[i].Index, static_cast<int>(i));
      EXPECT_NEAR(chapters[i].StartUs, Us(want.start_s), 1000);
      EXPECT_NEAR(chapters[i].EndUs, Us(want.end_s), 1000);
      EXPECT_EQ(chapters[i].Title, want.title);
    }
    ASSERT_TRUE(test::ServeUntil([&] { return player.Position() >= 0; }));
    EXPECT_EQ(player.CurrentChapter(), chapters.empty() ? -1 : 0);
    player.Stop(true);
    EXPECT_TRUE(player.Chapters().empty());
    EXPECT_EQ(player.CurrentChapter(), -1);
    EXPECT_EQ(player.NextChapter(), -1);
  }
}

TEST_F(Chapters, AQueuedFilesChaptersTakeOverAtTheSwitch) {
  ASSERT_TRUE(player.Open(test::Fixture("chapters.mp4"), 0)) << player.LastError();
  ASSERT_TRUE(player.QueueNext(test::Fixture("chapters.mkv")));
  ASSERT_EQ(player.Chapters().size(), 2u);
  ASSERT_TRUE(test::ServeUntil([&] { return events.Count(test::TEventRecorder::ekFileOpen) == 2; }));
  std::vector<std::string> titles;
  for (const TChapter& c : player.Chapters()) titles.push_back(c.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Opening", "", "\xc3\x89pilogue"}));
  player.Stop(true);
}

// A file read through a pipe, fed only when the test says so: its open
// waits for the first bytes until then. At the end the pipe is always fed or
// closed, so no open waits for ever.
class TFedPipe {
 public:
  TFedPipe(const std::string& dir, const std::string& source) : path_(dir + "/next.flac"), source_(source) {
    ready_ = ::mkfifo(path_.c_str(), 0600) == 0;
    // Read and write: opening never waits for a reader, and the reader's
    // open goes on as soon as this end is open.
    if (ready_) feeder_ = std::thread([this] { Feed(); });
  }
  ~TFedPipe() {
    Go();
    if (feeder_.joinable()) feeder_.join();
  }
  TFedPipe(const TFedPipe&) = delete;
  TFedPipe& operator=(const TFedPipe&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Path() const { return path_; }
  void Go() {
    std::lock_guard lock(mutex_);
    go_ = true;
    wake_.notify_all();
  }

 private:
  void Feed() {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return go_; });
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    std::ifstream in(source_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t done = 0;
    // A reader that stopped reading leaves the pipe full: given up after a while.
    while (done < bytes.size()) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, 10000) <= 0) break;
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  std::string path_;
  std::string source_;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool go_ = false;  // guarded by mutex_
  std::thread feeder_;
};

// The file ends while the queued one is still opening; a jump back a chapter
// then replays the rest of the file before the queued one takes over, as a
// seek does, however soon the queued file opens. (NextChapter and
// PreviousChapter jump through SeekChapter.)
TEST_F(Chapters, AJumpAfterTheEndPlaysOnBeforeTheQueuedFile) {
  TFedPipe next(test::MakeTempDir("chapters"), test::Fixture("seam_441.flac"));
  ASSERT_TRUE(next.Ready());
  ASSERT_TRUE(player.Open(test::Fixture("chapters.mp4"), 0)) << player.LastError();
  ASSERT_TRUE(player.QueueNext(next.Path()));
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) == 1; }));
  ASSERT_TRUE(player.SeekChapter(1));
  const std::size_t jumped = events.Entries().size();
  next.Go();
  ASSERT_TRUE(test::ServeUntil([&] { return events.Count(test::TEventRecorder::ekFileOpen) == 2; }));
  player.Stop(true);
  // What the first file showed from the jump to the switch: the second
  // chapter, from its start to the file's end (3 s).
  std::int64_t first = -1, last = -1;
  const std::vector<test::TEventRecorder::TEntry> entries = events.Entries();
  for (std::size_t i = jumped; i < entries.size(); ++i) {
    if (entries[i].Kind == test::TEventRecorder::ekFileOpen) break;
    if (entries[i].Kind != test::TEventRecorder::ekPosition) continue;
    if (first < 0) first = entries[i].Value;
    last = entries[i].Value;
  }
  EXPECT_TRUE(first >= 0 && first < Us(1.5)) << "the jump was not shown: " << first;
  EXPECT_GT(last, Us(2.8)) << "the queued file cut the replay short";
}

// Each picture the decoder hands over, by its frame index.
class ChapterJumps : public Chapters {
 protected:
  void SetUp() override {
    Chapters::SetUp();
    player.OnHook = [this](TCustomPlayer*, TBitmap& bitmap, std::int64_t) {
      std::lock_guard lock(mutex);
      frames.push_back(test::StripIndex(bitmap));
    };
    player.SetHook(true);
    // Every picture in turn: a picture left out would look like a landing.
    player.DropLatePictures = false;
  }
  std::vector<int> Frames() const {
    std::lock_guard lock(mutex);
    return frames;
  }
  // The pictures that broke the run of frames after entry From: where a
  // seek landed.
  std::vector<int> LandingsAfter(std::size_t from) const {
    const std::vector<int> all = Frames();
    std::vector<int> landings;
    for (std::size_t i = from; i < all.size(); ++i)
      if (i > 0 && (all[i] < all[i - 1] || all[i] > all[i - 1] + 5)) landings.push_back(all[i]);
    return landings;
  }

  mutable std::mutex mutex;
  std::vector<int> frames;
};

TEST_F(ChapterJumps, EachJumpLandsOnTheChaptersFirstPicture) {
  const gen::Fixture* recipe = gen::Find("chapters.mkv");
  ASSERT_TRUE(recipe);
  // The picture whose time span holds each chapter's start.
  std::vector<int> startFrame;
  for (const gen::Chapter& c : recipe->chapters) startFrame.push_back(static_cast<int>(std::floor(c.start_s * kFps)));
  ASSERT_EQ(startFrame, (std::vector<int>{0, 37, 65}));
  // A keyframe seek would land a chapter in the one before it.
  player.SeekMode = smKeyframe;
  ASSERT_TRUE(player.Open(test::Fixture("chapters.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return !Frames().empty(); }));

  struct Case {
    const char* What;
    std::function<int()> Jump;  // the chapter moved to, -1: none
    int Chapter;
  };
  const Case cases[] = {
      {"to the last", [&] { return player.SeekChapter(2) ? 2 : -1; }, 2},
      {"back, soon after its start: the one before", [&] { return player.PreviousChapter(); }, 1},
      {"back again: the first", [&] { return player.PreviousChapter(); }, 0},
      {"on twice at once: two on",
       [&] {
         player.NextChapter();
         return player.NextChapter();
       },
       2},
      {"on after the last: nothing", [&] { return player.NextChapter(); }, -1},
      {"a chapter the file does not have", [&] { return player.SeekChapter(3) ? 3 : -1; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::size_t from = Frames().size();
    ASSERT_EQ(c.Jump(), c.Chapter);
    if (c.Chapter < 0) continue;
    const int frame = startFrame[static_cast<std::size_t>(c.Chapter)];
    ASSERT_TRUE(test::ServeUntil(
        [&] {
          const std::vector<int> landings = LandingsAfter(from);
          return !landings.empty() && landings.back() == frame;
        },
        10s))
        << "landed on " << testing::PrintToString(LandingsAfter(from)) << ", not on " << frame;
    // Two jumps at once may show the first one's picture before the second's.
    for (const int landing : LandingsAfter(from)) EXPECT_TRUE(landing == frame || landing == startFrame[1]) << landing;
    EXPECT_TRUE(test::ServeUntil([&] { return player.CurrentChapter() == c.Chapter; }, 10s));
  }
  player.Stop(true);
}

struct TRun {
  int ExitCode = -1;
  std::string Out;
};

TRun RunInfo(const std::string& file) {
  TRun run;
  run.ExitCode = test::RunCommand("'" KESTRUNE_BIN_DIR "/kestrune-cli' info '" + file + "'", run.Out);
  return run;
}

TEST(CliChapters, InfoListsThemAfterTheReport) {
  struct Case {
    const char* File;
    std::vector<std::string> Lines;  // the last lines; none without chapters
  };
  const Case cases[] = {
      {"chapters.mkv",
       {"Chapters: 3", "Chapter 1: 00:00:00.000 - 00:00:01.480 Opening", "Chapter 2: 00:00:01.480 - 00:00:02.600",
        "Chapter 3: 00:00:02.600 - 00:00:04.000 \xc3\x89pilogue"}},
      {"chapters.mp4",
       {"Chapters: 2", "Chapter 1: 00:00:00.000 - 00:00:01.200 Start",
        "Chapter 2: 00:00:01.200 - 00:00:03.000 Middle"}},
      {"av_mkv.mkv", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const TRun run = RunInfo(test::Fixture(c.File));
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    std::vector<std::string> lines;
    std::istringstream in(run.Out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The report comes first, as it always has: its stream lines come before.
    const auto chaptersAt = std::find(lines.begin(), lines.end(), c.Lines.empty() ? "" : c.Lines.front());
    if (c.Lines.empty()) {
      for (const std::string& line : lines) EXPECT_EQ(line.rfind("Chapter", 0), std::string::npos) << line;
      continue;
    }
    ASSERT_NE(chaptersAt, lines.end()) << run.Out;
    EXPECT_EQ(std::vector<std::string>(chaptersAt, lines.end()), c.Lines);
    const auto isStream = [](const std::string& l) { return l.rfind("Stream #", 0) == 0; };
    EXPECT_NE(std::find_if(lines.begin(), chaptersAt, isStream), chaptersAt);
  }
}

TEST(CliChapters, PageKeysMoveBetweenChaptersAndTheStatusLineFollows) {
  test::TTerminalSession run({"play", "--headless", "--no-video", test::Fixture("chapters.mkv")});
  // Whether Text has been printed after entry From of the output, within 10 s.
  const auto printed = [&](const std::string& text, std::size_t from = 0) {
    return run.WaitFor([&](const std::string& output) { return output.find(text, from) != std::string::npos; }, 10s);
  };
  ASSERT_TRUE(printed("ch 1/3")) << run.Output();
  struct Case {
    const char* Keys;
    const char* Line;  // printed once the key is carried out
    const char* Status;
  };
  const Case cases[] = {
      {"\x1b[6~", "chapter: 2/3 00:00:01.480", "ch 2/3"},             // PgDn
      {"\x1b[5~", "chapter: 1/3 00:00:00.000 Opening", "ch 1/3"},     // PgUp soon after a start
      {"@@", "chapter: 3/3 00:00:02.600 \xc3\x89pilogue", "ch 3/3"},  // two on, typed at once
      {"@", "chapter: no next chapter", "ch 3/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const std::size_t from = run.Output().size();
    run.Type(c.Keys);
    ASSERT_TRUE(printed(c.Line, from)) << run.Output().substr(from);
    EXPECT_TRUE(printed(c.Status, from)) << run.Output().substr(from);
  }
}

}  // namespace
