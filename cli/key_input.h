// The play command's keys, read from a terminal in raw mode:
//   Space, p      pause / continue        Left, Right   seek -5 s / +5 s
//   9, 0          volume down / up        Down, Up      seek -60 s / +60 s
//   m             mute on / off           q, Esc        quit
//   +, -          faster / slower         =, Backspace  normal speed
//   ., ,          next / previous picture k, j          sound 100 ms later / earlier
//   l             A-B loop: set A, set B, clear
//   >, <          next / previous entry of the list
//   PgDn, PgUp    next / previous chapter (also @ and !)
// Cursor keys come as escape sequences (ESC [ C, or ESC O C in the
// terminal's application mode), the page keys as ESC [ 6 ~ and ESC [ 5 ~. A lone Esc is told from the start of a
// sequence by the pause after it, so it is reported only at its deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class TKey {
  PauseResume, SeekBack, SeekForward, SeekBackFar, SeekForwardFar, VolumeDown, VolumeUp, Mute, Quit,
  Faster, Slower, NormalSpeed, NextFrame, PreviousFrame, AudioLater, AudioEarlier, Loop,
  NextEntry, PreviousEntry, NextChapter, PreviousChapter
};

class TKeyReader {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TKeyReader(int fd) : fd_(fd) {}
  int Fd() const { return fd_; }

  // Reads what is waiting on the terminal (poll() said so) into Keys. False
  // when the terminal is gone (hung up): no more keys will come.
  bool Read(std::vector<TKey>& keys);
  // When a lone Esc will be taken as one; nothing when none is pending.
  std::optional<Clock::time_point> EscapeDeadline() const;
  // At or after the deadline: the pending Esc becomes Quit.
  void Expire(Clock::time_point now, std::vector<TKey>& keys);

 private:
  void Decode(std::vector<TKey>& keys);

  int fd_;
  std::string pending_;  // bytes of an unfinished escape sequence
  std::optional<Clock::time_point> escapeAt_;
};
