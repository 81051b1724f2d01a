#include "support/watchdog.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kst::test {

namespace {

bool GdbInstalled() { return access("/usr/bin/gdb", X_OK) == 0; }

// Kernel-side stacks (root only) and each thread's name and state.
void DumpProcTaskStacks() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm"), stat(task + "/stat"), stack(task + "/stack");
    std::string name, state;
    std::getline(comm, name);
    std::getline(stat, state);
    std::cerr << "--- thread " << entry->d_name << " (" << name << "): " << state << "\n";
    std::stringstream text;
    text << stack.rdbuf();
    std::cerr << (text.str().empty() ? "(no kernel stack readable)\n" : text.str());
  }
  closedir(dir);
}

}  // namespace

void DumpAllThreadStacks() {
  std::cerr.flush();
  if (GdbInstalled()) {
    // gdb is our child; let it attach to us whatever ptrace's scope is.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
      alarm(120);  // a stuck gdb must not keep the abort from happening
      dup2(STDERR_FILENO, STDOUT_FILENO);
      execl("/usr/bin/gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr);
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    }
    std::cerr << "gdb could not print the stacks\n";
  } else {
    std::cerr << "gdb is not installed: kernel stacks only\n";
  }
  DumpProcTaskStacks();
}

TWatchdog::TWatchdog(std::chrono::milliseconds limit, std::string what) : what_(std::move(what)) {
  thread_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return disarmed_; })) return;
    std::cerr << "\nWATCHDOG: " << what_ << " did not finish within " << limit.count() << " ms; stacks:\n";
    DumpAllThreadStacks();
    std::abort();
  });
}

TWatchdog::~TWatchdog() {
  {
    std::lock_guard lock(mutex_);
    disarmed_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

long ResidentBytes() {
  // The allocator keeps memory freed in its per-thread arenas (the decoders'
  // threads free pictures there); given back first, what stays resident is
  // what is still in use.
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace kst::test
