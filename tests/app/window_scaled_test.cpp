// The window on a scaled screen (Qt's scale factor 2, as on a HiDPI laptop
// at 200 %): the engine draws in device pixels, so every size the window
// gives it must be in device pixels too.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/device_pixels.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Lit;
using test::PanelShot;
using test::WaitFor;

class WindowScaledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 did not take";
  }
};

// The colours of the picture and of the screen agree around a point given
// as a share of each one's size (a pixel of the 5 x 5 around it on the
// screen: scaling blends the edges of the bars).
bool SameColourAt(const QImage& screen, const QImage& picture, double fx, double fy) {
  const QRgb want = picture.pixel(static_cast<int>(fx * (picture.width() - 1)), static_cast<int>(fy * (picture.height() - 1)));
  const int cx = static_cast<int>(fx * (screen.width() - 1)), cy = static_cast<int>(fy * (screen.height() - 1));
  for (int y = std::max(0, cy - 2); y <= std::min(screen.height() - 1, cy + 2); ++y)
    for (int x = std::max(0, cx - 2); x <= std::min(screen.width() - 1, cx + 2); ++x) {
      const QRgb p = screen.pixel(x, y);
      if (std::abs(qRed(p) - qRed(want)) <= 64 && std::abs(qGreen(p) - qGreen(want)) <= 64 &&
          std::abs(qBlue(p) - qBlue(want)) <= 64)
        return true;
    }
  return false;
}

TEST_F(WindowScaledTest, DemoFillsThePanelAndTheWindowFitsTheScreen) {
  auto w = test::PlayInPanel("demo.mkv");
  const QSize device = DeviceSize(*w->Panel1);
  // The window, controls included, lies on the screen (640 x 512 logical
  // pixels: the 1280 x 720 video at 100 % would not fit).
  EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry()))
      << w->frameGeometry().width() << "x" << w->frameGeometry().height();
  EXPECT_TRUE(w->screen()->availableGeometry().contains(QRect(w->btnOpen->mapToGlobal(QPoint(0, 0)), w->btnOpen->size())));
  // The surface the engine was given is the panel's X window.
  EXPECT_EQ(QSize(w->Player().ScreenWidth(), w->Player().ScreenHeight()), device);

  // Paused, the screen and the picture hold the same frame.
  w->btnPause->click();
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Continue"; }));
  QTest::qWait(300);
  TBitmap& bitmap = w->Player().CurrentPicture();
  // The picture at the video's size, whatever the screen's scale.
  ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(1280, 720));
  const QImage picture =
      QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888).convertToFormat(
          QImage::Format_RGB32);
  const QImage shot = PanelShot(*w);
  ASSERT_EQ(shot.size(), device);
  // Drawn over the whole panel: every quarter is lit (the bars; only the
  // last of the eight is black), and the inner corners and the centre show
  // the picture's colours there.
  const int hw = shot.width() / 2, hh = shot.height() / 2;
  for (const QRect quarter : {QRect(0, 0, hw, hh), QRect(hw, 0, hw, hh), QRect(0, hh, hw, hh), QRect(hw, hh, hw, hh)})
    EXPECT_GT(Lit(shot, quarter), 0.4) << quarter.x() << "," << quarter.y();
  const std::pair<double, double> points[] = {{0.03, 0.03}, {0.97, 0.03}, {0.03, 0.97}, {0.97, 0.97}, {0.5, 0.5}};
  for (const auto& [fx, fy] : points) EXPECT_TRUE(SameColourAt(shot, picture, fx, fy)) << fx << "," << fy;
  if (HasFailure()) {
    const std::string dir = test::MakeTempDir("scaled-shot");
    shot.save(QString::fromStdString(dir + "/panel.png"));
    picture.save(QString::fromStdString(dir + "/picture.png"));
  }
}

TEST_F(WindowScaledTest, HundredPercentIsOneVideoPixelPerDevicePixel) {
  auto w = test::PlayInPanel("av_h264_aac.mp4");
  EXPECT_EQ(w->Panel1->size(), QSize(160, 120));
  EXPECT_EQ(DeviceSize(*w->Panel1), QSize(320, 240));
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return test::ShowsBars(shot = PanelShot(*w)); }, 5s));
  EXPECT_EQ(shot.size(), QSize(320, 240));
  // A resize goes to the engine in device pixels too: the bars fill the new panel.
  w->N2001->trigger();
  EXPECT_EQ(DeviceSize(*w->Panel1), QSize(640, 480));
  EXPECT_TRUE(WaitFor([&] { return test::ShowsBars(shot = PanelShot(*w)) && shot.size() == QSize(640, 480); }, 5s));
}

}  // namespace
}  // namespace kst
