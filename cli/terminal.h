// Key-at-a-time mode of the terminal the keys come from, and its way back.
//
// The mode must be given back on every way out: TRawTerminal gives it back
// when it goes out of scope (normal end, errors, the first stop signal), and
// RestoreTerminalNow gives it back from a signal handler that ends the
// process at once. The saved mode is kept where that handler can reach it,
// so at most one terminal is in raw mode per process.
#pragma once

class TRawTerminal {
 public:
  TRawTerminal() = default;
  ~TRawTerminal() { Restore(); }
  TRawTerminal(const TRawTerminal&) = delete;
  TRawTerminal& operator=(const TRawTerminal&) = delete;

  // Keys arrive one by one without echo; Ctrl-C still raises SIGINT. False,
  // with nothing changed, when Fd is no terminal, when this process is a
  // background job of it (changing its mode would stop us), or when another
  // terminal is already in raw mode.
  bool Enter(int fd);
  // Puts the saved mode back; nothing when Enter did not succeed.
  void Restore();

 private:
  bool active_ = false;
};

// Async-signal-safe: the saved mode back on the terminal, if one is raw.
void RestoreTerminalNow();
