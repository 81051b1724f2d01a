// The display servers a window test program runs its windows on, each its
// own and ended with the program: Xvfb for X11, weston (headless) for
// Wayland. One that cannot start leaves its display name empty.
#pragma once

#include <sys/types.h>

#include <string>

namespace kst::test {

// Xvfb on a display number it picks itself (-displayfd, so two programs
// never race for one), ended with the program: even a crashed program's
// server goes (PR_SET_PDEATHSIG). A screen shared between programs carried
// one program's window manager, pointer, keyboard focus and full-screen
// window into the tests of the next one; a display of its own leaves each
// program only its own windows. The screen saver is off: it would cover
// the windows of a long run, and a covered window is never exposed.
class TPrivateXServer {
 public:
  TPrivateXServer();
  ~TPrivateXServer();
  TPrivateXServer(const TPrivateXServer&) = delete;
  TPrivateXServer& operator=(const TPrivateXServer&) = delete;

  // Empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// weston without a screen (headless) in a runtime folder of its own, ended
// with the program. Its default renderer draws nothing; pixman draws in
// memory, as a screen would show it. It says it is ready over the service
// manager's notification socket (its systemd-notify module), which this
// program stands in for; it dying before that ends the wait too.
class TPrivateWaylandServer {
 public:
  TPrivateWaylandServer();
  ~TPrivateWaylandServer();
  TPrivateWaylandServer(const TPrivateWaylandServer&) = delete;
  TPrivateWaylandServer& operator=(const TPrivateWaylandServer&) = delete;

  // The socket's name in RuntimeFolder; empty when the server did not start.
  const std::string& Display() const { return display_; }
  const std::string& RuntimeFolder() const { return runtime_; }

 private:
  static constexpr const char* kSocket = "wayland-kestrune";

  pid_t pid_ = -1;
  std::string runtime_;
  std::string display_;
};

}  // namespace kst::test
