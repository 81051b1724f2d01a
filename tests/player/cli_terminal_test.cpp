// kestrune-cli play on a terminal: the status line, the keys, Ctrl-C and
// SIGTERM, each run on a pseudo-terminal of its own (standard input, output
// and error, and the controlling terminal), as a person at a terminal has it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player/terminal_session.h"
#include "support/test_support.h"

namespace {

using kst::test::TTerminalSession;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "Play  00:00:01.234 ...": a state of five characters, then the position.
bool IsStatusLine(const std::string& text) {
  static const std::string kStates[] = {"Play ", "Pause", "End  ", "Stop "};
  const std::string shape = " 00:00:00.000";
  if (text.size() < 5 + shape.size()) return false;
  if (std::find(std::begin(kStates), std::end(kStates), text.substr(0, 5)) == std::end(kStates)) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[5 + i])) : text[5 + i] != shape[i]) return false;
  return true;
}

// The status lines drawn so far: each is drawn after "erase the line".
std::vector<std::string> StatusLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("\x1b[K"); at != std::string::npos; at = output.find("\x1b[K", at + 1)) {
    const std::size_t begin = at + 3;
    const std::string text = output.substr(begin, output.find_first_of("\r\n\x1b", begin) - begin);
    if (IsStatusLine(text)) lines.push_back(text);
  }
  return lines;
}

// The position on a status line in microseconds.
std::int64_t PositionOf(const std::string& status) {
  const int h = std::stoi(status.substr(6, 2)), m = std::stoi(status.substr(9, 2)), s = std::stoi(status.substr(12, 2)),
            ms = std::stoi(status.substr(15, 3));
  return ((h * 60LL + m) * 60 + s) * 1000000 + ms * 1000LL;
}

std::int64_t LastPosition(const std::string& output) {
  const std::vector<std::string> lines = StatusLines(output);
  return lines.empty() ? -1 : PositionOf(lines.back());
}

// The 20-second demo, sound only: light enough for a loaded machine.
std::vector<std::string> DemoArguments() {
  return {"play", "--headless", "--no-video", kst::test::Fixture("demo.mkv")};
}

}  // namespace

TEST(CliTerminal, StatusLineAdvancesSpacePausesRightSeeksQQuits) {
  TTerminalSession run(DemoArguments());
  ASSERT_TRUE(run.ModeWasCooked());
  ASSERT_TRUE(run.WaitFor([](const std::string& out) { return LastPosition(out) >= 300000; }, 15s)) << run.Output();
  const std::int64_t first = LastPosition(run.Output());
  ASSERT_TRUE(run.WaitFor([&](const std::string& out) { return LastPosition(out) >= first + 300000; }, 5s))
      << run.Output();
  const std::string status = StatusLines(run.Output()).back();
  EXPECT_NE(status.find(" / 00:00:20.0"), std::string::npos) << status;
  EXPECT_NE(status.find("vol 100%"), std::string::npos) << status;
  EXPECT_LT(status.size(), 100u) << status;
  // The positions are on the status line only.
  EXPECT_EQ(run.Output().find("position: "), std::string::npos);

  run.Type(" ");
  ASSERT_TRUE(run.WaitFor([](const std::string& out) { return out.find("state: Pause") != std::string::npos; }, 5s))
      << run.Output();
  run.ReadFor(300ms);
  const std::int64_t paused = LastPosition(run.Output());
  run.ReadFor(600ms);
  EXPECT_EQ(LastPosition(run.Output()), paused);
  EXPECT_EQ(StatusLines(run.Output()).back().rfind("Pause", 0), 0u) << StatusLines(run.Output()).back();

  run.Type(" ");
  ASSERT_TRUE(run.WaitFor([](const std::string& out) { return out.find("state: Resume") != std::string::npos; }, 5s))
      << run.Output();
  // Right seeks 5 s on from there: the clock passes that point long before
  // playing could have taken it there.
  run.Type("\x1b[C");
  EXPECT_TRUE(run.WaitFor([&](const std::string& out) { return LastPosition(out) >= paused + 5300000; }, 3s))
      << LastPosition(run.Output()) << " after " << paused;

  run.Type("q");
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(0)) << run.Output();
  EXPECT_NE(run.Output().find("state: Stop"), std::string::npos);
  EXPECT_TRUE(run.ModeRestored());
}

// The speed, the audio delay and the loop come from the options and change
// by keys; each key prints what it set, and the status line shows it.
TEST(CliTerminal, SpeedDelayAndLoopFromOptionsThenKeys) {
  std::vector<std::string> arguments = DemoArguments();
  arguments.insert(arguments.end() - 1, {"--speed", "2", "--audio-delay", "300", "--ab-loop", "1", "3"});
  TTerminalSession run(arguments);
  ASSERT_TRUE(run.WaitFor([](const std::string& out) { return LastPosition(out) >= 200000; }, 15s)) << run.Output();
  EXPECT_NE(StatusLines(run.Output()).back().find(" 2x audio +300 ms A-B 00:00:01.000-00:00:03.000"), std::string::npos)
      << StatusLines(run.Output()).back();

  struct TCase {
    const char* Keys;
    const char* Line;    // the last line the keys print
    const char* Status;  // on the status line after them
    bool Shown;          // or not on it
  } const cases[] = {
      {"-", "speed: 1.5", " 1.5x ", true},
      {"+++", "speed: 4", " 4x ", true},  // the fastest stays
      {"\x7f", "speed: 1\r", " 1x ", true},  // Backspace
      {"+=", "speed: 1\r", " 1x ", true},
      {"jjjjj", "audio delay: -200 ms", " audio -200 ms", true},
      {"kk", "audio delay: 0 ms", " audio ", false},
      {"l", "loop: off", "A-B", false},
      {"l", "loop: A 00:00:", " A-B 00:00:", true},
      {"l", "loop: 00:00:", " A-B 00:00:", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    // The position moves on between the loop's two ends.
    run.ReadFor(300ms);
    const std::size_t from = run.Output().size();
    run.Type(c.Keys);
    ASSERT_TRUE(run.WaitFor([&](const std::string& out) { return out.find(c.Line, from) != std::string::npos; }, 5s))
        << run.Output().substr(from);
    ASSERT_TRUE(run.WaitFor([&](const std::string& out) {
      const std::vector<std::string> lines = StatusLines(out.substr(from));
      return !lines.empty() && (lines.back().find(c.Status) != std::string::npos) == c.Shown;
    }, 3s)) << run.Output().substr(from);
  }
  // The loop's two ends are in order, B after A.
  const std::string set = run.Output().substr(run.Output().rfind("loop: 00:00:"));
  EXPECT_LT(set.substr(6, 12), set.substr(21, 12)) << set.substr(0, 40);

  run.Type("q");
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(0)) << run.Output();
  EXPECT_TRUE(run.ModeRestored());
}

TEST(CliTerminal, CtrlCAndSigtermStopWithTheirCodesAndEscQuits) {
  struct TCase {
    const char* Name;
    std::function<void(TTerminalSession&)> Act;
    int ExitCode;
  } const cases[] = {
      {"Ctrl-C", [](TTerminalSession& run) { run.Type("\x03"); }, 130},
      {"SIGTERM", [](TTerminalSession& run) { kill(run.Pid(), SIGTERM); }, 143},
      {"Esc", [](TTerminalSession& run) { run.Type("\x1b"); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTerminalSession run(DemoArguments());
    ASSERT_TRUE(run.WaitFor([](const std::string& out) { return LastPosition(out) >= 200000; }, 15s)) << run.Output();
    const auto asked = Clock::now();
    c.Act(run);
    EXPECT_EQ(run.WaitExit(5s), std::optional<int>(c.ExitCode)) << run.Output();
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_NE(run.Output().find("state: Stop"), std::string::npos) << run.Output();
    EXPECT_TRUE(run.ModeRestored());
  }
}

// With several files, > and < move to the next and the previous entry; the
// status line counts the entry playing, and past either end nothing moves.
TEST(CliTerminal, EntryKeysMoveThroughTheListShownOnTheStatusLine) {
  std::vector<std::string> arguments = DemoArguments();
  arguments.push_back(kst::test::Fixture("demo.mkv"));
  TTerminalSession run(arguments);
  const auto seen = [&](const std::string& text, std::size_t times = 1) {
    return run.WaitFor(
        [&](const std::string& out) {
          std::size_t count = 0;
          for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
          return count >= times;
        },
        15s);
  };
  ASSERT_TRUE(seen("playing: [1/2] demo.mkv")) << run.Output();
  ASSERT_TRUE(seen("\x1b[K[1/2] Play ")) << run.Output();
  run.Type(">");
  ASSERT_TRUE(seen("playing: [2/2] demo.mkv")) << run.Output();
  ASSERT_TRUE(seen("\x1b[K[2/2] Play ")) << run.Output();
  run.Type(">");
  ASSERT_TRUE(seen("list: no next entry")) << run.Output();
  run.Type("<");
  ASSERT_TRUE(seen("playing: [1/2] demo.mkv", 2)) << run.Output();
  run.Type("<");
  ASSERT_TRUE(seen("list: no previous entry")) << run.Output();
  // Each entry began with its own Play, after the Stop of the one before.
  EXPECT_TRUE(seen("state: Play", 3)) << run.Output();
  EXPECT_TRUE(seen("state: Stop", 2)) << run.Output();
  run.Type("q");
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(0)) << run.Output();
  EXPECT_TRUE(run.ModeRestored());
}

TEST(CliTerminal, AReaderOfTheOutputThatGoesAwayLeavesTheTerminalRestored) {
  // As in `kestrune-cli play FILE | head`: keys on the terminal, lines into a pipe.
  TTerminalSession run(DemoArguments(), "", true);
  ASSERT_TRUE(run.WaitFor([&](const std::string&) { return run.ModeRaw(); }, 15s));
  run.CloseOutputPipe();
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(128 + SIGPIPE)) << run.Output();
  EXPECT_TRUE(run.ModeRestored());
}

TEST(CliTerminal, StandardInputTakesKeysFromTheTerminalAndRefusesToSeek) {
  std::vector<std::string> arguments = DemoArguments();
  arguments.back() = "-";
  TTerminalSession run(arguments, kst::test::Fixture("demo.mkv"));
  ASSERT_TRUE(run.WaitFor([](const std::string& out) { return LastPosition(out) >= 200000; }, 15s)) << run.Output();
  run.Type("\x1b[C");
  ASSERT_TRUE(run.WaitFor(
      [](const std::string& out) { return out.find("log: pipe:0: error while seeking") != std::string::npos; }, 5s))
      << run.Output();
  const std::int64_t refused = LastPosition(run.Output());
  EXPECT_LT(refused, 3000000);
  // Playback goes on from where it was.
  EXPECT_TRUE(run.WaitFor([&](const std::string& out) { return LastPosition(out) >= refused + 300000; }, 5s));
  EXPECT_LT(LastPosition(run.Output()), refused + 3000000);
  run.Type("q");
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(0)) << run.Output();
  EXPECT_TRUE(run.ModeRestored());
}

TEST(CliTerminal, SecondCtrlCEndsAnOpenThatWaitsForInput) {
  // The media is to come from the terminal itself, so the open waits.
  TTerminalSession run({"play", "--headless", "-"});
  run.ReadFor(500ms);
  run.Type("\x03");
  EXPECT_EQ(run.WaitExit(500ms), std::nullopt) << "the first Ctrl-C waits for the orderly stop";
  const auto asked = Clock::now();
  run.Type("\x03");
  EXPECT_EQ(run.WaitExit(5s), std::optional<int>(130)) << run.Output();
  // At once: the program ends without the orderly stop (2 s leaves room for
  // a sanitizer build starting its exit).
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_TRUE(run.ModeRestored());
}
