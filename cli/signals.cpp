#include "cli/signals.h"

#include <unistd.h>

#include <atomic>

#include "cli/terminal.h"

namespace {

// Signal handlers reach only these; lock-free atomics are safe there.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gReceived{0};

void OnStopSignal(int signal) {
  int none = 0;
  if (!gReceived.compare_exchange_strong(none, signal)) {
    // Asked twice: the user will not wait for the orderly stop.
    RestoreTerminalNow();
    _exit(128 + signal);
  }
  const char byte = 1;
  if (const int fd = gWakeFd.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

}  // namespace

TStopSignals::TStopSignals(int wakeFd) {
  gReceived.store(0);
  gWakeFd.store(wakeFd);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads of the media are retried by the libraries; poll() is
  // woken by the pipe in any case.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &formerInt_);
  sigaction(SIGTERM, &action, &formerTerm_);
}

TStopSignals::~TStopSignals() {
  sigaction(SIGINT, &formerInt_, nullptr);
  sigaction(SIGTERM, &formerTerm_, nullptr);
  gWakeFd.store(-1);
}

int TStopSignals::Received() const { return gReceived.load(); }
