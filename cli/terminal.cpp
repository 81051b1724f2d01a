#include "cli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace {

// The terminal in raw mode and its mode before. A signal handler may read
// them: the mode is written before the descriptor is published.
termios gSavedMode{};
std::atomic<int> gRawFd{-1};

}  // namespace

bool TRawTerminal::Enter(int fd) {
  if (active_ || !isatty(fd) || tcgetpgrp(fd) != getpgrp() || gRawFd.load() >= 0) return false;
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return false;
  gSavedMode = mode;
  // Keys at once and unechoed. Output processing stays (lines end in "\n"),
  // and so does Ctrl-C; Ctrl-\ and Ctrl-Z are off, since a core dump or a
  // stopped job would leave the terminal raw; Ctrl-S must not freeze output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  gRawFd.store(fd);
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    gRawFd.store(-1);
    return false;
  }
  active_ = true;
  return true;
}

void TRawTerminal::Restore() {
  if (!active_) return;
  active_ = false;
  RestoreTerminalNow();
}

void RestoreTerminalNow() {
  const int fd = gRawFd.exchange(-1);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &gSavedMode);
}
