// End to end on an X server: the engine draws into the window's panel, and
// the checks read the panel's pixels back from the screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/status_line.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::OpenAndWait;
using test::TTestWindow;
using test::Lit;
using test::PanelShot;
using test::ShowsBars;
using test::WaitFor;

class WindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
  }
};

// A broken file: its reason is drawn on the screen in the status line under
// the controls, with no message box; the panel keeps its size.
TEST_F(WindowX11Test, ABrokenFileShowsItsReasonOnTheScreen) {
  const std::string broken = test::MakeTempDir("x11-broken") + "/broken.mkv";
  std::ofstream(broken) << std::string(4096, '\x5a');
  auto w = std::make_unique<TTestWindow>(test::Args(), true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_FALSE(OpenAndWait(*w, QString::fromStdString(broken)));
  EXPECT_TRUE(w->Errors.isEmpty());
  EXPECT_EQ(w->StatusLine->text().toStdString(), w->Player().LastError());
  EXPECT_EQ(w->Panel1->size(), QSize(342, 217));
  // The row on the screen carries text: pixels of another colour than its background.
  const auto drawn = [&] {
    QApplication::processEvents();
    const QRect row(w->StatusLine->mapToGlobal(QPoint(0, 0)), w->StatusLine->size());
    const QImage shot = w->screen()->grabWindow(0, row.x(), row.y(), row.width(), row.height()).toImage();
    std::map<QRgb, int> colours;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width() / 2; ++x) ++colours[shot.pixel(x, y)];
    int most = 0;
    for (const auto& [colour, count] : colours) most = std::max(most, count);
    return row.height() > 8 && shot.height() == row.height() && most < shot.height() * (shot.width() / 2) * 98 / 100;
  };
  EXPECT_TRUE(WaitFor(drawn, 5s));
}

TEST_F(WindowX11Test, DemoPlaysInThePanelFollowsItsSizeAndStopClearsIt) {
  auto w = test::PlayInPanel("demo.mkv");
  // Fitted at 100 % the window would be wider than the 1280-pixel screen:
  // it fits it, the panel keeping the video's shape, and shows the video.
  ASSERT_EQ(w->Panel1->size(), QSize(1264, 711));
  EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry())) << w->frameGeometry().width();
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return Lit(shot = PanelShot(*w)) > 0.5; }, 15s)) << Lit(shot);

  // A smaller window: the 16:9 picture fills the new panel's width, with
  // black bands above and below (484 x 293 holds 484 x 272).
  w->resize(500, 400);
  ASSERT_EQ(w->Panel1->size(), QSize(484, 293));
  const auto letterboxed = [&] {
    shot = PanelShot(*w);
    return shot.size() == QSize(484, 293) && Lit(shot, QRect(0, 20, 484, 250)) > 0.5 &&
           Lit(shot, QRect(0, 100, 4, 100)) > 0.5 && Lit(shot, QRect(480, 100, 4, 100)) > 0.5 &&
           Lit(shot, QRect(0, 0, 484, 8)) < 0.02 && Lit(shot, QRect(0, 285, 484, 8)) < 0.02;
  };
  EXPECT_TRUE(WaitFor(letterboxed, 5s));
  if (HasFailure()) shot.save(QString::fromStdString(test::MakeTempDir("x11-shot") + "/resized.png"));

  // Stop: the last picture goes, the panel shows its own colour.
  w->btnStop->click();
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }));
  QTest::qWait(100);
  EXPECT_EQ(Lit(PanelShot(*w)), 0.0);
}

TEST_F(WindowX11Test, ZoomMenuOnARightClickResizesThePanel) {
  auto w = test::PlayInPanel("av_h264_aac.mp4");
  ASSERT_EQ(w->Panel1->size(), QSize(320, 240));
  const QPoint screenCentre = w->screen()->geometry().center();

  struct TCase {
    QAction* item;
    QSize panel;
  } const cases[] = {{w->N501, {160, 120}}, {w->N2001, {640, 480}}, {w->N1001, {320, 240}}};
  for (const TCase& c : cases) {
    // Through the window's platform window, as the X server delivers a click.
    QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, w->Panel1->mapTo(w.get(), QPoint(50, 50)));
    ASSERT_TRUE(WaitFor([&] { return w->PopupMenu1->isVisible(); }, 3s));
    QTest::mouseClick(w->PopupMenu1, Qt::LeftButton, {}, w->PopupMenu1->actionGeometry(c.item).center());
    ASSERT_TRUE(WaitFor([&] { return !w->PopupMenu1->isVisible(); }, 3s));
    EXPECT_EQ(w->Panel1->size(), c.panel) << c.item->text().toStdString();
    EXPECT_TRUE(c.item->isChecked());
    // Centred on the screen.
    EXPECT_LE((w->frameGeometry().center() - screenCentre).manhattanLength(), 2) << c.item->text().toStdString();
    // The picture follows the panel: its eight bars fill the panel's width.
    QImage shot;
    EXPECT_TRUE(WaitFor([&] { return ShowsBars(shot = PanelShot(*w)); }, 5s)) << c.item->text().toStdString();
    EXPECT_EQ(shot.size(), c.panel);
  }
}

TEST_F(WindowX11Test, CaptureWritesBitmapAndJpegOfTheVideoSize) {
  auto w = test::PlayInPanel("av_h264_aac.mp4");
  const std::string dir = test::MakeTempDir("capture");
  struct TCase {
    const char* name;
    QByteArray format;  // what the file holds, whatever its name says
  } const cases[] = {{"shot.bmp", "bmp"}, {"SHOT.BMP", "bmp"}, {"shot.jpg", "jpeg"}, {"shot.png", "jpeg"}};
  for (const TCase& c : cases) {
    w->CaptureFile = QString::fromStdString(dir + "/" + c.name);
    w->btnCaptureClick();
    QImageReader reader(w->CaptureFile);
    reader.setDecideFormatFromContent(true);
    EXPECT_EQ(reader.format(), c.format) << c.name;
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), QSize(320, 240)) << c.name;
    EXPECT_GT(Lit(image.convertToFormat(QImage::Format_RGB32)), 0.5) << c.name;
  }
  EXPECT_EQ(w->CaptureDialogs, 4);

  // With the hook on, every picture carries the icon 10 pixels from its
  // bottom-right corner (over the black bar there).
  const auto iconPixels = [](const QString& file) {
    const QImage image(file);
    int n = 0;
    for (int y = image.height() - 42; y < image.height() - 10; ++y)
      for (int x = image.width() - 42; x < image.width() - 10; ++x) {
        const QColor c = image.pixelColor(x, y);
        n += (c.red() > 180 && c.green() > 90 && c.green() < 180 && c.blue() < 90) ? 1 : 0;
      }
    return n;
  };
  EXPECT_EQ(iconPixels(QString::fromStdString(dir + "/shot.bmp")), 0);
  w->chkHook->setChecked(true);
  QTest::qWait(500);
  w->CaptureFile = QString::fromStdString(dir + "/hooked.bmp");
  w->btnCaptureClick();
  EXPECT_GT(iconPixels(w->CaptureFile), 20);
}

// SDL draws into the panel's X window (--sdl-video): changing the window's
// flags must not make that window anew.
TEST_F(WindowX11Test, StayOnTopKeepsThePanelsWindow) {
  auto w = test::PlayInPanel("av_h264_aac.mp4", {"--sdl-video"});
  const WId panel = w->Panel1->winId();
  w->chkStayOnTop->setChecked(true);
  w->FFPlayerState(&w->Player(), psResume);
  EXPECT_TRUE(w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  w->FFPlayerState(&w->Player(), psPause);
  EXPECT_FALSE(w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(w->Panel1->winId(), panel);
  EXPECT_TRUE(w->isVisible());
  // Still drawing into the same window.
  QTest::qWait(300);
  EXPECT_GT(Lit(PanelShot(*w)), 0.5);
}

}  // namespace
}  // namespace kst
