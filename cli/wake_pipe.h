// The play command's one thing to wait on: the engine's hand-overs, the end
// of playback and the stop signals all write a byte into this pipe, and the
// wait loop sleeps in poll() on its read end (with the keys' terminal beside
// it) instead of on a condition it could not combine with file descriptors.
#pragma once

class TWakePipe {
 public:
  TWakePipe();  // throws std::runtime_error when no pipe can be made
  ~TWakePipe();
  TWakePipe(const TWakePipe&) = delete;
  TWakePipe& operator=(const TWakePipe&) = delete;

  // Any thread, and signal handlers (write(2) only): the loop wakes soon.
  void Wake() const;
  // For poll(): readable after a Wake.
  int ReadFd() const { return fds_[0]; }
  int WriteFd() const { return fds_[1]; }
  // Empties the pipe once the loop has woken.
  void Drain() const;

 private:
  int fds_[2] = {-1, -1};
};
