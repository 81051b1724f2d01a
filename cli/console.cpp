/*
 * Under one mutex, which the Locked helpers expect to be held already, a print erases the status
 * if drawn_ says it is on screen, writes its text and redraws the status from status_.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Back to the start of the line and erase it.
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

void TConsole::PrintLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  ClearStatusLocked();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  DrawStatusLocked();
  std::fflush(stdout);
}

void TConsole::PrintError(const std::string& line) {
  std::lock_guard lock(mutex_);
  ClearStatusLocked();
  // Sends the buffered erase out before stderr is written; otherwise the message could be appended
  // to the status still on screen.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  DrawStatusLocked();
  std::fflush(stdout);
}

void TConsole::ShowStatus(const std::string& text) {
  if (!statusLine_) return;
  std::lock_guard lock(mutex_);
  status_ = text;
  DrawStatusLocked();
  std::fflush(stdout);
}

void TConsole::EndStatus() {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputc('\n', stdout);
  drawn_ = false;
  // With no text left, later prints redraw nothing until ShowStatus gives a new one.
  status_.clear();
  std::fflush(stdout);
}

void TConsole::ClearStatusLocked() {
  if (drawn_) std::fputs(kClearLine, stdout);
  drawn_ = false;
}

void TConsole::DrawStatusLocked() {
  if (!statusLine_ || status_.empty()) return;
  std::fputs(kClearLine, stdout);
  std::fwrite(status_.data(), 1, status_.size(), stdout);
  drawn_ = true;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
