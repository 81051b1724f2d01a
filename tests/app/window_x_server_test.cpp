// The window program when its X server goes away, as at logout, where the
// session ends the program and its X server together: it leaves promptly by
// itself (never hangs, never dies by a signal), with the session's SIGTERM
// or without one. Each case runs an X server of its own, which it kills.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "window_test_output.h"

namespace {

using namespace std::chrono_literals;

// Xvfb on a display it picks; the display name once it takes connections.
struct TXServer {
  pid_t Pid = -1;
  std::string Display;
};

TXServer StartXServer() {
  TXServer server;
  int ready[2];
  if (pipe(ready) != 0) return server;
  server.Pid = fork();
  if (server.Pid == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  // It writes its display number when ready.
  std::string number;
  pollfd in{ready[0], POLLIN, 0};
  char c = 0;
  while (server.Pid > 0 && poll(&in, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (!number.empty()) server.Display = ":" + number;
  return server;
}

TEST(WindowXServer, LosingTheXServerEndsTheProgramPromptly) {
  const std::string program = KESTRUNE_BIN_DIR "/kestrune";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb (Debian package xvfb)";
  const std::string file = kst::test::Fixture("demo.mkv");
  // On the output the run asks for (window_test_output.h): the window's
  // own drawing or SDL's, whose X connection must let go of the window too.
  std::vector<std::string> arguments;
  for (const QString& argument : kst::test::WithTestOutput({"kestrune", QString::fromStdString(file)}, "xcb"))
    arguments.push_back(argument.toStdString());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (const bool sigterm : {true, false}) {
    SCOPED_TRACE(sigterm ? "SIGTERM as the X server is killed" : "the X server killed");
    TXServer server = StartXServer();
    ASSERT_FALSE(server.Display.empty()) << "Xvfb did not start";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The window and SDL on that server; the rest of the environment is
      // this program's (window_test_main.cpp).
      ::setenv("DISPLAY", server.Display.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("SDL_VIDEODRIVER", "x11", 1);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // Long enough for the window to open the file and play.
    std::this_thread::sleep_for(3s);
    if (sigterm) kill(pid, SIGTERM);
    kill(server.Pid, SIGKILL);
    waitpid(server.Pid, nullptr, 0);
    const int status = kst::test::WaitForChild(pid, 2s);
    EXPECT_NE(status, -1) << "still running 2 s after";
    if (status != -1) {
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    }
  }
}

}  // namespace
