/*
 * Starts Xvfb and weston as child processes for the tests, waits until each says it is ready, and
 * ends them in the destructors. Each constructor sets up its ready channel, a pipe or a datagram
 * socket, before the fork, and the parent then waits on it. The display name is set last, so every
 * early return leaves it empty.
 */
#include "private_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kst::test {
namespace {

void StopChild(pid_t& pid) {
  // kill() with 0 or -1 would signal a whole group or every process it may reach, so a pid that
  // never started stops here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Reaps the child, so no zombie stays and the server is gone before the caller goes on.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

TPrivateXServer::TPrivateXServer() {
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent pid shows that case.
    if (getppid() != parent) _exit(1);
    close(ready[0]);
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24", "-s", "0",
           "-dpms", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a server that exits without writing ends the read at once
  // instead of after the full timeout.
  close(ready[1]);
  if (pid_ < 0) {
    close(ready[0]);
    return;
  }
  // The server writes its display number once it takes connections; it
  // writes nothing when it cannot start (Xvfb not installed).
  std::string number;
  pollfd in{ready[0], POLLIN, 0};
  char c = 0;
  while (poll(&in, 1, 30000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start; the tests use $DISPLAY\n");
    StopChild(pid_);
    return;
  }
  display_ = ":" + number;
}
TPrivateXServer::~TPrivateXServer() { StopChild(pid_); }

TPrivateWaylandServer::TPrivateWaylandServer() {
  std::string folder = (std::filesystem::temp_directory_path() / "kestrune-wayland-XXXXXX").string();
  if (!mkdtemp(folder.data())) return;
  runtime_ = folder;
  const std::string notifyPath = runtime_ + "/notify";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (notifyPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, notifyPath.c_str(), notifyPath.size() + 1);
  const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (notify < 0) return;
  if (bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(notify);
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string socketName = std::string("--socket=") + kSocket;
    const std::string log = "--log=" + runtime_ + "/weston.log";
    execlp("weston", "weston", "--backend=headless-backend.so", "--use-pixman", socketName.c_str(), "--width=1280",
           "--height=1024", "--idle-time=0", "--modules=systemd-notify.so", log.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    close(notify);
    return;
  }
  // A pidfd turns readable when the process exits. Where none can be had, exited is -1 and only
  // the socket is polled.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  pollfd events[2] = {{notify, POLLIN, 0}, {exited, POLLIN, 0}};
  bool ready = false;
  // Each wait has its own 30 seconds; a message without READY=1 goes round again.
  while (!ready && poll(events, exited >= 0 ? 2 : 1, 30000) > 0 && !(events[1].revents & POLLIN)) {
    char message[256] = {};
    const ssize_t n = recv(notify, message, sizeof message - 1, 0);
    ready = n > 0 && std::strstr(message, "READY=1");
  }
  close(notify);
  if (exited >= 0) close(exited);
  if (!ready) {
    std::fprintf(stderr, "weston did not start (Debian package weston); the tests skip\n");
    StopChild(pid_);
    return;
  }
  display_ = kSocket;
}

TPrivateWaylandServer::~TPrivateWaylandServer() {
  StopChild(pid_);
  // The folder goes after the server that keeps its log there; the error code keeps a failed
  // removal from throwing.
  std::error_code ignored;
  if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
}

}  // namespace kst::test
