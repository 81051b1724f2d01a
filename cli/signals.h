// SIGINT and SIGTERM for the play command. The first one is noted and wakes
// the wait loop, which then stops playback the ordinary way (the engine's
// Stop, devices closed, the terminal given back) and exits with 128 plus the
// signal's number. Another one while that goes on ends the process at once,
// with the terminal's mode given back first.
// SIGPIPE (the reader of standard output has gone, as in `play FILE | head`)
// is handled the same way: its default would end the process with the
// terminal left in raw mode.
#pragma once

#include <csignal>

class TStopSignals {
 public:
  // Installs the handlers; a signal writes a byte to WakeFd.
  explicit TStopSignals(int wakeFd);
  ~TStopSignals();  // the former handlers back
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The number of the first signal received, 0 while none came.
  int Received() const;

 private:
  struct sigaction former_[3] {};  // of SIGINT, SIGTERM, SIGPIPE
};
