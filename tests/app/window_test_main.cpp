// One QApplication for the test program, on the program's platform, with
// SDL's drivers and a data folder of its own (window_test_setup.h). Programs
// that embed the engine in X windows run on an X server of their own (Xvfb);
// without Xvfb they use $DISPLAY, and with neither they create no
// QApplication and their tests skip. Programs on Wayland run under a
// compositor of their own (weston, headless, with no X server); without
// weston their tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "private_servers.h"
#include "window_test_output.h"
#include "window_test_setup.h"

using kst::test::kWindowTestSetup;
using kst::test::TDisplayServer;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (kst::test::TestOutput() == kst::test::TTestOutput::Unknown) {
    std::fprintf(stderr, "KESTRUNE_TEST_WINDOW_OUTPUT is \"%s\": \"view\" (the window's own drawing) or \"sdl\" "
                 "(SDL's drawing into the panel) is meant\n", std::getenv("KESTRUNE_TEST_WINDOW_OUTPUT"));
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", kWindowTestSetup.Platform, 1);
  ::setenv("SDL_VIDEODRIVER", kWindowTestSetup.SdlVideo, 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The window's OpenGL drawing, also where the CPU draws OpenGL (a machine
  // without a GPU), where the window would paint without it.
  if (kWindowTestSetup.OpenGl) ::setenv("KESTRUNE_OPENGL", kWindowTestSetup.OpenGl, 1);
  // A scaled screen, as a HiDPI laptop at 200 % has it.
  if (kWindowTestSetup.ScaleFactor) ::setenv("QT_SCALE_FACTOR", kWindowTestSetup.ScaleFactor, 1);
  // Libraries are written here, never into the user's own data folder.
  ::setenv("XDG_DATA_HOME", kWindowTestSetup.DataHome, 1);
  // Settings (volume, mute, recent files) of this run only: tests running at
  // the same time must not hear each other's volume.
  std::string config = (std::filesystem::temp_directory_path() / "kestrune-config-XXXXXX").string();
  if (mkdtemp(config.data())) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Windows under test stay off the desktop's session bus (its media player
  // list and screen saver): with no bus they work as before.
  if (!kWindowTestSetup.SessionBus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus", 1);
  bool canShow = !GTEST_FLAG_GET(list_tests);
  // The server is started before the QApplication, which connects to it, and
  // ends after it. The programs the tests run (xdotool, the window manager,
  // the window program) find it through $DISPLAY too.
  std::unique_ptr<kst::test::TPrivateXServer> server;
  if (kWindowTestSetup.Server == TDisplayServer::X11) {
    if (canShow) server = std::make_unique<kst::test::TPrivateXServer>();
    if (server && !server->Display().empty()) ::setenv("DISPLAY", server->Display().c_str(), 1);
    canShow = canShow && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  }
  // On Wayland no X server: whatever runs here (the window program too)
  // finds only the compositor.
  std::unique_ptr<kst::test::TPrivateWaylandServer> compositor;
  if (kWindowTestSetup.Server == TDisplayServer::Wayland) {
    if (canShow) compositor = std::make_unique<kst::test::TPrivateWaylandServer>();
    canShow = canShow && !compositor->Display().empty();
    ::unsetenv("DISPLAY");
    if (canShow) {
      ::setenv("XDG_RUNTIME_DIR", compositor->RuntimeFolder().c_str(), 1);
      ::setenv("WAYLAND_DISPLAY", compositor->Display().c_str(), 1);
    }
  }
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
