/*
 * Gives the tests their common groundwork: fixture paths, loaded media libraries, temporary
 * folders, shell commands, bounded waits for child processes and a loopback listener. The
 * functions are independent of each other and keep no state here. LoadSystemLibraries and
 * MakeTempDir report a failure through gtest, while the command, child and socket helpers return
 * -1 and leave the verdict to the caller.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"

namespace kst::test {

std::string Fixture(const std::string& name) { return std::string(KESTRUNE_FIXTURE_DIR) + "/" + name; }

void LoadSystemLibraries() {
  if (!FFLoader.Loaded(RequiredLibraries)) {
    FFLoader.SetLibraryPath("");
    // A failed ASSERT leaves only this function, so statements after the call in the caller still
    // run.
    ASSERT_TRUE(FFLoader.Load(RequiredLibraries)) << FFLoader.LastErrMsg();
  }
  ASSERT_TRUE(LoadSDL("")) << SDLLastError();
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kestrune-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern itself becomes the final path.
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WaitForChild(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, so no zombie is left.
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ListenOnLoopback(int backlog, int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, so bind takes a free port and getsockname reads its number back.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, backlog) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace kst::test
