// One QApplication for the test program, on the program's platform, with
// SDL's drivers and a data folder of its own. Programs that embed the engine
// in X windows create none without $DISPLAY, and their tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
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
  std::unique_ptr<QApplication> app;
  bool canShow = !GTEST_FLAG_GET(list_tests);
#ifdef KESTRUNE_TEST_NEEDS_DISPLAY
  canShow = canShow && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
#endif
  // As the program has it (app/main.cpp): one X window for the panel only.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  if (canShow) app = std::make_unique<QApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
