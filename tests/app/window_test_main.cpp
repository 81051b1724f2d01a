// One QApplication for the test program. Programs that embed the engine in
// X windows create none without $DISPLAY, and their tests skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QApplication> app;
  bool canShow = !GTEST_FLAG_GET(list_tests);
#ifdef KESTRUNE_TEST_NEEDS_DISPLAY
  canShow = canShow && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
#endif
  if (canShow) app = std::make_unique<QApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
