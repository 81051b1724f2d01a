// kestrune-cli on a pseudo-terminal of its own (standard input, output and
// error, and the controlling terminal), as a person at a terminal runs it:
// keys typed, the lines it prints, its exit and the terminal's mode after.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kst::test {

class TTerminalSession {
 public:
  // Starts kestrune-cli ARGS on a new 100-column pseudo-terminal; with
  // StdinFile, standard input comes from that file instead, and with
  // OutputToPipe standard output goes into a pipe (see CloseOutputPipe).
  explicit TTerminalSession(const std::vector<std::string>& args, const std::string& stdinFile = "",
                            bool outputToPipe = false) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    tcgetattr(slave_, &initialMode_);
    // Everything the child needs, made before the fork.
    const std::string cli = std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli";
    std::vector<std::string> all{cli};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int input = stdinFile.empty() ? -1 : open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    int output[2] = {-1, -1};
    if (outputToPipe) {
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      // As a shell at a terminal starts it, whatever this runner ignores.
      for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_DFL);
      dup2(input >= 0 ? input : slave_, STDIN_FILENO);
      dup2(output[1] >= 0 ? output[1] : slave_, STDOUT_FILENO);
      dup2(slave_, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (input >= 0) close(input);
    if (output[1] >= 0) close(output[1]);
    outputPipe_ = output[0];
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~TTerminalSession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    CloseOutputPipe();
  }
  TTerminalSession(const TTerminalSession&) = delete;
  TTerminalSession& operator=(const TTerminalSession&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Output() const { return output_; }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads the terminal until Done holds for what it printed, or Timeout.
  bool WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      ReadSome(std::chrono::milliseconds(10));
      if (done(output_)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  // Reads the terminal for Time.
  void ReadFor(std::chrono::milliseconds time) { WaitFor([](const std::string&) { return false; }, time); }

  // The exit code once the program has ended; nothing when it is still
  // running after Timeout or was ended by a signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      ReadSome(std::chrono::milliseconds(10));
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        ReadSome(std::chrono::milliseconds(50));
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }

  // Whether the terminal is in the mode it had before the program started.
  bool ModeRestored() const {
    termios now{};
    if (tcgetattr(slave_, &now) != 0) return false;
    constexpr tcflag_t kLocal = ICANON | ECHO | ISIG;
    return (now.c_lflag & kLocal) == (initialMode_.c_lflag & kLocal) && now.c_iflag == initialMode_.c_iflag &&
           now.c_cc[VSUSP] == initialMode_.c_cc[VSUSP] && now.c_cc[VQUIT] == initialMode_.c_cc[VQUIT];
  }
  bool ModeWasCooked() const { return (initialMode_.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }
  bool ModeRaw() const {
    termios now{};
    return tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
  }
  // The reader of standard output goes away.
  void CloseOutputPipe() {
    if (outputPipe_ >= 0) close(outputPipe_);
    outputPipe_ = -1;
  }

 private:
  void ReadSome(std::chrono::milliseconds wait) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) output_.append(buffer, static_cast<std::size_t>(n));
  }

  int master_ = -1, slave_ = -1, outputPipe_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  termios initialMode_{};
  std::string output_;
};

}  // namespace kst::test
