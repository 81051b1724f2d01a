#include "cli/signals.h"

#include <unistd.h>

#include <atomic>
#include <iterator>

#include "cli/terminal.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGPIPE};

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
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    // A signal the parent set to be ignored (a background job of a script,
    // nohup) stays ignored.
    if (sigaction(kStopSignals[i], nullptr, &former_[i]) == 0 && former_[i].sa_handler != SIG_IGN)
      sigaction(kStopSignals[i], &action, nullptr);
  }
}

TStopSignals::~TStopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &former_[i], nullptr);
  gWakeFd.store(-1);
}

int TStopSignals::Received() const { return gReceived.load(); }
