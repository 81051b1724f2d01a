// The window program on SIGINT and SIGTERM: it closes its window through
// the event loop (playback stopped, the player and its devices gone) and
// exits with 128 plus the signal's number, instead of dying on the spot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// The exit code, or -1 when it did not exit by itself within Timeout.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const int status = kst::test::WaitForChild(pid, timeout);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(WindowSignals, SigintAndSigtermCloseTheWindowWithTheirCodes) {
  const std::string program = KESTRUNE_BIN_DIR "/kestrune";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  const std::string file = kst::test::Fixture("demo.mkv");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    // The platform, SDL's drivers and the data folder come from this
    // program's environment (window_test_main.cpp).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // As a shell starts it, whatever this runner ignores.
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      execl(program.c_str(), "kestrune", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Long enough for the window to open the file and play.
    std::this_thread::sleep_for(3s);
    kill(pid, signal);
    EXPECT_EQ(WaitExit(pid, 10s), 128 + signal);
  }
}
