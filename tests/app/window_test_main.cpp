// One QApplication for the test program, on the program's platform, with
// SDL's drivers and a data folder of its own. Programs that embed the engine
// in X windows run on an X server of their own (Xvfb); without Xvfb they use
// $DISPLAY, and with neither they create no QApplication and their tests skip.
// Programs on Wayland run under a compositor of their own (weston, headless,
// with no X server); without weston their tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>

#include "window_test_output.h"

#ifdef KESTRUNE_TEST_NEEDS_DISPLAY
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Xvfb on a display number it picks itself (-displayfd, so two programs
// never race for one), ended with the program: even a crashed program's
// server goes (PR_SET_PDEATHSIG). A screen shared between programs carried
// one program's window manager, pointer, keyboard focus and full-screen
// window into the tests of the next one; a display of its own leaves each
// program only its own windows. The screen saver is off: it would cover
// the windows of a long run, and a covered window is never exposed.
class TPrivateXServer {
 public:
  TPrivateXServer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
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
      Stop();
      return;
    }
    display_ = ":" + number;
  }
  ~TPrivateXServer() { Stop(); }
  TPrivateXServer(const TPrivateXServer&) = delete;
  TPrivateXServer& operator=(const TPrivateXServer&) = delete;

  // Empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace
#endif

#ifdef KESTRUNE_TEST_NEEDS_WAYLAND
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
#include <cstring>

namespace {

// weston without a screen (headless) in a runtime folder of its own, ended
// with the program. Its default renderer draws nothing; pixman draws in
// memory, as a screen would show it. It says it is ready over the service
// manager's notification socket (its systemd-notify module), which this
// program stands in for; it dying before that ends the wait too.
class TPrivateWaylandServer {
 public:
  TPrivateWaylandServer() {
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
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd events[2] = {{notify, POLLIN, 0}, {exited, POLLIN, 0}};
    bool ready = false;
    while (!ready && poll(events, exited >= 0 ? 2 : 1, 30000) > 0 && !(events[1].revents & POLLIN)) {
      char message[256] = {};
      const ssize_t n = recv(notify, message, sizeof message - 1, 0);
      ready = n > 0 && std::strstr(message, "READY=1");
    }
    close(notify);
    if (exited >= 0) close(exited);
    if (!ready) {
      std::fprintf(stderr, "weston did not start (Debian package weston); the tests skip\n");
      Stop();
      return;
    }
    display_ = kSocket;
  }
  ~TPrivateWaylandServer() {
    Stop();
    std::error_code ignored;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
  }
  TPrivateWaylandServer(const TPrivateWaylandServer&) = delete;
  TPrivateWaylandServer& operator=(const TPrivateWaylandServer&) = delete;

  // The socket's name in RuntimeFolder; empty when the server did not start.
  const std::string& Display() const { return display_; }
  const std::string& RuntimeFolder() const { return runtime_; }

 private:
  static constexpr const char* kSocket = "wayland-kestrune";

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string runtime_;
  std::string display_;
};

}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (kst::test::TestOutput() == kst::test::TTestOutput::Unknown) {
    std::fprintf(stderr, "KESTRUNE_TEST_WINDOW_OUTPUT is \"%s\": \"view\" (the window's own drawing) or \"sdl\" "
                 "(SDL's drawing into the panel) is meant\n", std::getenv("KESTRUNE_TEST_WINDOW_OUTPUT"));
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", KESTRUNE_TEST_QPA, 1);
  ::setenv("SDL_VIDEODRIVER", KESTRUNE_TEST_SDL_VIDEO, 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
#ifdef KESTRUNE_TEST_OPENGL
  // The window's OpenGL drawing, also where the CPU draws OpenGL (a machine
  // without a GPU), where the window would paint without it.
  ::setenv("KESTRUNE_OPENGL", KESTRUNE_TEST_OPENGL, 1);
#endif
#ifdef KESTRUNE_TEST_SCALE_FACTOR
  // A scaled screen, as a HiDPI laptop at 200 % has it.
  ::setenv("QT_SCALE_FACTOR", KESTRUNE_TEST_SCALE_FACTOR, 1);
#endif
  // Libraries are written here, never into the user's own data folder.
  ::setenv("XDG_DATA_HOME", KESTRUNE_TEST_DATA_HOME, 1);
  // Settings (volume, mute, recent files) of this run only: tests running at
  // the same time must not hear each other's volume.
  std::string config = (std::filesystem::temp_directory_path() / "kestrune-config-XXXXXX").string();
  if (mkdtemp(config.data())) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
#ifndef KESTRUNE_TEST_SESSION_BUS
  // Windows under test stay off the desktop's session bus (its media player
  // list and screen saver): with no bus they work as before.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus", 1);
#endif
  bool canShow = !GTEST_FLAG_GET(list_tests);
#ifdef KESTRUNE_TEST_NEEDS_DISPLAY
  // The server is started before the QApplication, which connects to it, and
  // ends after it. The programs the tests run (xdotool, the window manager,
  // the window program) find it through $DISPLAY too.
  std::unique_ptr<TPrivateXServer> server;
  if (canShow) server = std::make_unique<TPrivateXServer>();
  if (server && !server->Display().empty()) ::setenv("DISPLAY", server->Display().c_str(), 1);
  canShow = canShow && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
#endif
#ifdef KESTRUNE_TEST_NEEDS_WAYLAND
  // No X server: whatever runs here (the window program too) finds only the
  // compositor.
  std::unique_ptr<TPrivateWaylandServer> compositor;
  if (canShow) compositor = std::make_unique<TPrivateWaylandServer>();
  canShow = canShow && !compositor->Display().empty();
  ::unsetenv("DISPLAY");
  if (canShow) {
    ::setenv("XDG_RUNTIME_DIR", compositor->RuntimeFolder().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", compositor->Display().c_str(), 1);
  }
#endif
  std::unique_ptr<QApplication> app;
  // As the program has it (app/main.cpp): one X window for the panel only.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  if (canShow) app = std::make_unique<QApplication>(argc, argv);
  const int result = RUN_ALL_TESTS();
  app.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  return result;
}
