#include "x11_window_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "app/video_panel.h"
#include "support/test_support.h"

namespace kst::test {

using namespace std::chrono_literals;

std::unique_ptr<TTestWindow> PlayInPanel(const char* file, const QStringList& rest) {
  auto w = std::make_unique<TTestWindow>(Args(rest), true);
  // On the output asked for, by the test or by the run (window_test_output.h).
  const bool sdl = rest.contains("--sdl-video") ||
                   (TestOutput() == TTestOutput::Sdl && QGuiApplication::platformName() == "xcb");
  EXPECT_EQ(w->Panel1->Output(), sdl ? voSdl : voHost);
  w->show();
  // The window is exposed once the window manager has framed and mapped it.
  // The first window of a program on a machine just set up waits for the
  // manager to read its theme and fonts from a cold disk, beside whatever
  // else runs: given the time the other first steps here get.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 15'000));
  EXPECT_TRUE(w->EnsureLibraries());
  EXPECT_TRUE(OpenAndWait(*w, QString::fromStdString(Fixture(file)))) << w->Player().LastError();
  EXPECT_TRUE(WaitFor([&] { return w->Label3->text() >= "00:00:01"; }, 15s)) << w->Label3->text().toStdString();
  return w;
}

QImage PanelShot(TTestWindow& w) {
  QApplication::processEvents();
  const QRect onScreen =
      QRect(w.Panel1->mapToGlobal(QPoint(0, 0)), w.Panel1->size()).intersected(w.screen()->geometry());
  // Logical coordinates in, device pixels out.
  return w.screen()
      ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool ShowsBars(const QImage& image) {
  static const QRgb bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  if (image.isNull()) return false;
  const int y = image.height() * 4 / 5;
  for (int i = 0; i < 8; ++i) {
    const QRgb p = image.pixel(image.width() * (2 * i + 1) / 16, y);
    const QRgb want = bars[i];
    if (std::abs(qRed(p) - qRed(want)) > 48 || std::abs(qGreen(p) - qGreen(want)) > 48 ||
        std::abs(qBlue(p) - qBlue(want)) > 48)
      return false;
  }
  return true;
}

double Lit(const QImage& image, QRect area) {
  if (area.isNull()) area = image.rect();
  int lit = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      lit += std::max({qRed(p), qGreen(p), qBlue(p)}) > 40 ? 1 : 0;
    }
  return area.isEmpty() ? 0 : static_cast<double>(lit) / (area.width() * area.height());
}

QString RunTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(5000)) {
    ADD_FAILURE() << program.toStdString() << " does not start (is it installed?)";
    return {};
  }
  if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " did not end";
    process.kill();
    process.waitForFinished(2000);
  }
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

}  // namespace kst::test
