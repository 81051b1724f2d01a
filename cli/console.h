// Standard output of the play command, shared by the play thread (state
// lines) and the wait loop (everything else).
//
// Line by line (pipes, scripts, tests, --no-status): every line as it comes,
// exactly as the command has always printed it. With the status line (a
// terminal, or --status): one line at the bottom is redrawn in place, and
// event lines are printed above it; positions then show only in it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class TConsole {
 public:
  explicit TConsole(bool statusLine) : statusLine_(statusLine) {}

  bool HasStatusLine() const { return statusLine_; }
  // Any thread: one line on standard output (above the status line).
  void PrintLine(const std::string& line);
  // Any thread: one line on standard error, the status line kept out of its way.
  void PrintError(const std::string& line);
  // The status line's new text (ignored without one).
  void ShowStatus(const std::string& text);
  // The last status stays on its own line; what is printed next goes below.
  void EndStatus();

 private:
  void ClearStatusLocked();
  void DrawStatusLocked();

  const bool statusLine_;
  std::mutex mutex_;
  std::string status_;  // under mutex_
  bool drawn_ = false;  // under mutex_: the status is on screen
};

// The width of the terminal on standard output, 80 when unknown.
int TerminalColumns();
