// The window on Wayland itself, under a compositor of the program's own
// (weston, headless, no X server anywhere): it draws the pictures, its keys
// work, and the program started there runs, or says why it cannot.
//
// Keys: a headless compositor has no keyboard to press, so the key presses
// here are Qt's (QTest) sent to the window, which Qt's shortcut handling
// takes as it takes the compositor's; the X11 tests press real keys.
#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include "app/device_pixels.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Lit;
using test::ShowsBars;
using test::TTestWindow;
using test::WaitFor;

class WindowWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no Wayland compositor: weston did not start (Debian package weston)";
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
  }
};

// What the panel shows, in device pixels. Wayland lets no client read the
// screen: the widget is drawn again as it was drawn there.
QImage PanelPicture(TTestWindow& w) {
  QApplication::processEvents();
  return w.Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(WindowWaylandTest, TheWindowDrawsThePicturesAndStopClearsThem) {
  auto w = test::PlayInPanel("av_h264_aac.mp4");
  ASSERT_EQ(w->Panel1->Output(), voHost);
  // This program asks for OpenGL (KESTRUNE_OPENGL=1); the scaled one paints without it.
  EXPECT_TRUE(w->Panel1->DrawsWithOpenGL());
  EXPECT_EQ(w->Panel1->size(), QSize(320, 240));
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return ShowsBars(shot = PanelPicture(*w)); }, 5s));
  EXPECT_EQ(shot.size(), QSize(320, 240));

  // A wider panel: the 4:3 picture keeps its shape, black on either side.
  w->resize(w->width() + 200, w->height());
  ASSERT_EQ(w->Panel1->size(), QSize(520, 240));
  const auto letterboxed = [&] {
    shot = PanelPicture(*w);
    return ShowsBars(shot.copy(100, 0, 320, 240)) && Lit(shot, QRect(0, 0, 98, 240)) < 0.01 &&
           Lit(shot, QRect(422, 0, 98, 240)) < 0.01;
  };
  EXPECT_TRUE(WaitFor(letterboxed, 5s));

  w->btnStop->click();
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }));
  EXPECT_TRUE(WaitFor([&] { return Lit(PanelPicture(*w)) == 0.0; }, 2s));
}

TEST_F(WindowWaylandTest, KeysPauseSeekAndGoFullScreen) {
  auto w = test::PlayInPanel("window_seek.mp4");
  // Qt's idea of the active window: the headless compositor gives no
  // keyboard focus, and the window's keys are the active window's.
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(WaitFor([&] { return w->isActiveWindow(); }, 2s));
  const auto press = [&](int key) { QTest::keyClick(w.get(), static_cast<Qt::Key>(key)); };

  // Space: paused, the position stands still; again: it runs on.
  press(Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Continue"; }, 3s));
  QTest::qWait(200);
  const std::int64_t paused = w->LastPositionUs;
  QTest::qWait(500);
  EXPECT_EQ(w->LastPositionUs, paused);
  press(Qt::Key_Space);
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Pause"; }, 3s));

  // Right: 5 s on.
  const std::int64_t from = w->LastPositionUs;
  press(Qt::Key_Right);
  EXPECT_TRUE(WaitFor([&] { return std::llabs(w->LastPositionUs - (from + 5'000'000)) < 1'000'000; }, 5s))
      << from << " -> " << w->LastPositionUs;

  // F: the whole screen, the picture over all of it; Esc: back.
  const QRect before = w->geometry();
  const QSize panelBefore = w->Panel1->size();
  press(Qt::Key_F);
  ASSERT_TRUE(WaitFor([&] { return w->isFullScreen() && w->Panel1->geometry() == w->rect() && w->width() > 1000; }, 5s))
      << w->width() << "x" << w->height();
  EXPECT_TRUE(w->FullScreen1->isChecked());
  EXPECT_FALSE(w->btnOpen->isVisible());
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return Lit(shot = PanelPicture(*w)) > 0.5 && shot.size() == DeviceSize(*w->Panel1); }, 5s));
  press(Qt::Key_Escape);
  // The compositor answers the leave with a configure of the size before;
  // a loaded machine may take seconds over that round trip.
  EXPECT_TRUE(WaitFor([&] { return !w->isFullScreen() && w->size() == before.size() && w->btnOpen->isVisible(); }, 15s))
      << w->width() << "x" << w->height() << ", before " << before.width() << "x" << before.height() << " panel " << panelBefore.width() << "x" << panelBefore.height() << " now " << w->Panel1->width() << "x" << w->Panel1->height();
  EXPECT_FALSE(w->FullScreen1->isChecked());
  w->Player().Stop(true);
}

// The program itself, as a Wayland session starts it (no platform named):
// it runs on Wayland and plays. Asked for SDL's drawing, which needs X11,
// it says why on standard error and in a message box, and leaves by itself
// when told to; asked for X11 with no X server, it says so and leaves. It
// never crashes.
TEST_F(WindowWaylandTest, TheProgramRunsNativelyOrSaysWhyItCannot) {
  struct TCase {
    const char* platform;  // QT_QPA_PLATFORM; none when empty
    QStringList options;
    const char* says;  // on standard error, before anything else happens
    int exitCode;      // once it is sent SIGTERM, if it stays
    bool stays;        // until it is told to go
  } const cases[] = {
      {"", {}, "", 128 + SIGTERM, true},
      {"", {"--sdl-video"}, "needs X11", 128 + SIGTERM, true},
      {"xcb", {}, "no X server", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE((c.platform + (" " + c.options.join(' '))).toStdString());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    if (*c.platform) environment.insert("QT_QPA_PLATFORM", c.platform);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KESTRUNE_BIN_DIR "/kestrune"),
                  c.options + QStringList{QString::fromStdString(test::Fixture("demo.mkv"))});
    ASSERT_TRUE(program.waitForStarted(5000));
    QString errors;
    if (*c.says) {
      EXPECT_TRUE(WaitFor([&] { return (errors += program.readAllStandardError()).contains(c.says); }, 15s))
          << errors.toStdString();
    }
    // Still there (playing, or showing its message box) a while later, or gone.
    const bool ended = program.waitForFinished(2000);
    EXPECT_EQ(!ended, c.stays) << program.exitCode() << ": " << errors.toStdString()
                               << program.readAllStandardError().toStdString();
    if (!ended) {
      kill(static_cast<pid_t>(program.processId()), SIGTERM);
      ASSERT_TRUE(program.waitForFinished(5000));
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.exitCode);
  }
}

}  // namespace
}  // namespace kst
