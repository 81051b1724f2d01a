// The window on Wayland at Qt's scale factor 2 (a HiDPI screen): it draws
// the pictures in device pixels, one video pixel on one device pixel at 100 %
// (with OpenGL only where the GPU draws it: on a machine without one, with
// QPainter).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include "app/device_pixels.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;

class WindowWaylandScaledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no Wayland compositor: weston did not start (Debian package weston)";
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 did not take";
  }
};

TEST_F(WindowWaylandScaledTest, HundredPercentIsOneVideoPixelPerDevicePixel) {
  auto w = test::PlayInPanel("av_h264_aac.mp4");
  struct TCase {
    QAction* zoom;
    QSize device;
  } const cases[] = {{w->N1001, {320, 240}}, {w->N2001, {640, 480}}};
  for (const TCase& c : cases) {
    c.zoom->trigger();
    SCOPED_TRACE(c.zoom->text().toStdString());
    ASSERT_EQ(DeviceSize(*w->Panel1), c.device);
    // The surface the component draws its waveform at is the panel's too,
    // once the panel's resize event has reached it.
    const auto screen = [&] { return QSize(w->Player().ScreenWidth(), w->Player().ScreenHeight()); };
    EXPECT_TRUE(WaitFor(
        [&] {
          QApplication::processEvents();
          return screen() == c.device;
        },
        5s))
        << screen().width() << "x" << screen().height();
    // The bars across the whole panel, in its device pixels.
    QImage shot;
    EXPECT_TRUE(WaitFor(
        [&] {
          QApplication::processEvents();
          shot = w->Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
          return shot.size() == c.device && test::ShowsBars(shot);
        },
        5s))
        << shot.width() << "x" << shot.height();
  }
}

}  // namespace
}  // namespace kst
