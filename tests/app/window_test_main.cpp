// One QApplication for the test program, on the program's platform, with
// SDL's drivers and a data folder of its own. Programs that embed the engine
// in X windows create none without $DISPLAY, and their tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", KESTRUNE_TEST_QPA, 1);
  ::setenv("SDL_VIDEODRIVER", KESTRUNE_TEST_SDL_VIDEO, 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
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
  std::unique_ptr<QApplication> app;
  bool canShow = !GTEST_FLAG_GET(list_tests);
#ifdef KESTRUNE_TEST_NEEDS_DISPLAY
  canShow = canShow && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
#endif
  // As the program has it (app/main.cpp): one X window for the panel only.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  if (canShow) app = std::make_unique<QApplication>(argc, argv);
  const int result = RUN_ALL_TESTS();
  app.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  return result;
}
