#include "cli/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

TWakePipe::TWakePipe() {
  // Non-blocking both ends: a full pipe already means "wake up", and the
  // drain must stop when it is empty.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("play: cannot make a pipe");
}

TWakePipe::~TWakePipe() {
  close(fds_[0]);
  close(fds_[1]);
}

void TWakePipe::Wake() const {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(fds_[1], &byte, 1);
}

void TWakePipe::Drain() const {
  char buffer[64];
  while (read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}
