// A deadline for tests that could hang: when it passes, every thread's stack
// is printed (through gdb when installed) and the process aborts, so a
// deadlock shows where each thread waits instead of a silent time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kst::test {

class TWatchdog {
 public:
  // What names the guarded work in the report.
  TWatchdog(std::chrono::milliseconds limit, std::string what);
  ~TWatchdog();  // disarms
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  std::thread thread_;
};

// Prints the stacks of all threads of this process to standard error.
void DumpAllThreadStacks();

// Resident set size of this process in bytes, after the allocator gave back
// the memory it keeps freed.
long ResidentBytes();

}  // namespace kst::test
