// The window on Qt's offscreen platform: its controls, start-up and layout,
// and its handlers called directly with the component's event values.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <cstdlib>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/library_extraction.h"
#include "app/track_bar.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Args;
using test::LogIndex;
using test::OpenAndWait;
using test::TTestWindow;
using test::WaitFor;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no QApplication";
  }
  // A shown window whose engine draws into a window of SDL's own.
  std::unique_ptr<TTestWindow> MakeWindow(const QStringList& rest = {}) {
    auto window = std::make_unique<TTestWindow>(Args(rest), false);
    window->show();
    return window;
  }
  static QString Fixture(const char* name) { return QString::fromStdString(test::Fixture(name)); }
};

TEST_F(WindowTest, ControlsAsDesigned) {
  auto w = MakeWindow();
  EXPECT_EQ(w->windowTitle(), "Kestrune");
  EXPECT_EQ(w->size(), QSize(358, 324));

  struct TShown {
    const char* name;
    QRect rect;
  } const shown[] = {
      {"Panel1", {8, 35, 342, 217}},   {"TrackBar1", {0, 260, 255, 30}}, {"Label3", {258, 264, 92, 13}},
      {"btnOpen", {7, 293, 55, 25}},   {"btnPause", {61, 293, 55, 25}},  {"btnStop", {115, 293, 55, 25}},
      {"btnWebSite", {167, 293, 82, 25}}, {"Label4", {258, 289, 34, 13}}, {"chkMute", {304, 285, 45, 19}},
      {"TrackBar2", {256, 301, 89, 21}},
  };
  for (const TShown& c : shown) {
    auto* control = w->findChild<QWidget*>(c.name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_TRUE(control->isVisible()) << c.name;
    EXPECT_EQ(control->geometry(), c.rect) << c.name;
  }
  // Shown, but one pixel below the client area.
  EXPECT_TRUE(w->chkDisableDisplay->isVisible());
  EXPECT_EQ(w->chkDisableDisplay->y(), 325);
  for (const char* name : {"Label1", "Label2", "TrackBar12", "mmoLog", "chkDisableVideo", "chkDisableAudio",
                           "chkStayOnTop", "cboScreens", "cboVideo", "cboAudio", "cboSubtitle", "btnCapture",
                           "chkHook"}) {
    auto* control = w->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_FALSE(control->isVisible()) << name;
  }

  const std::pair<QAbstractButton*, const char*> captions[] = {
      {w->btnOpen, "Open"},          {w->btnPause, "Pause"},           {w->btnStop, "Stop"},
      {w->btnWebSite, "About"}, {w->chkMute, "Mute"},             {w->btnCapture, "Capture"},
      {w->chkHook, "Enable Hook"},   {w->chkStayOnTop, "Stay On Top"}, {w->chkDisableDisplay, "Disable Display"}};
  for (const auto& [control, caption] : captions) EXPECT_EQ(control->text(), caption);
  EXPECT_EQ(w->Label3->text(), "00:00:00/00:00:00");
  EXPECT_EQ(w->Label2->text(), "N/A");
  EXPECT_EQ(w->Label4->text(), "Volume");
  EXPECT_EQ(w->TrackBar2->minimum(), 0);
  EXPECT_EQ(w->TrackBar2->maximum(), 128);
  EXPECT_EQ(w->TrackBar2->value(), 128);
  EXPECT_EQ(w->TrackBar2->pageStep(), 10);
  EXPECT_EQ(w->TrackBar2->tickInterval(), 20);
  EXPECT_EQ(w->TrackBar1->tickPosition(), QSlider::NoTicks);
  for (QComboBox* list : {w->cboVideo, w->cboAudio, w->cboSubtitle}) EXPECT_FALSE(list->isEnabled());
  EXPECT_EQ(w->Timer1->interval(), 100);
  EXPECT_FALSE(w->Timer1->isActive());

  QStringList items;
  for (QAction* action : w->PopupMenu1->actions()) {
    items << action->objectName() + "=" + action->text();
    // Only resuming is on before anything was chosen.
    EXPECT_EQ(action->isChecked(), action == w->Resume1) << action->objectName().toStdString();
  }
  EXPECT_EQ(items.join(", ").toStdString(),
            "N501=50%, N1001=100%, N2001=200%, FullScreen1=Full Screen, Subtitles1=Subtitles\u2026, Playback1=Playback, "
            "Chapters1=Chapters, =, AudioTracks1=Audio track, SubtitleTracks1=Subtitle track, =, "
            "StartOver1=Start Over, Resume1=Resume Where Left Off, Playlist1=Playlist");

  // Two empty lines, then nothing yet.
  EXPECT_EQ(w->mmoLog->toPlainText(), "\n");
  EXPECT_TRUE(w->LogLines().isEmpty());
  EXPECT_EQ(w->cboScreens->itemText(0), "Desktop");
  EXPECT_EQ(w->cboScreens->currentIndex(), 1);
  EXPECT_EQ(w->cboScreens->itemText(1), "btnOpen");
}

TEST_F(WindowTest, AnchorsStretchThePanelAndKeepTheBarsAtTheBottom) {
  auto w = MakeWindow();
  w->resize(500, 400);  // 142 wider, 76 taller
  QApplication::processEvents();
  const std::pair<QWidget*, QRect> places[] = {
      {w->Panel1, {8, 35, 484, 293}},    {w->TrackBar1, {0, 336, 397, 30}}, {w->Label3, {400, 340, 92, 13}},
      {w->btnOpen, {7, 369, 55, 25}},    {w->btnWebSite, {167, 369, 82, 25}}, {w->TrackBar2, {256, 377, 89, 21}},
      {w->chkDisableDisplay, {303, 401, 97, 17}},  // still one pixel below the client area
  };
  for (const auto& [control, rect] : places) {
    EXPECT_EQ(control->geometry(), rect) << control->objectName().toStdString();
  }
}

TEST_F(WindowTest, AdvancedShowsTheHiddenControlsInAnExtraRow) {
  auto w = MakeWindow({"--advanced"});
  for (QWidget* control : std::initializer_list<QWidget*>{w->mmoLog, w->cboVideo, w->cboAudio, w->cboSubtitle,
                                                          w->btnCapture, w->chkHook, w->chkDisableVideo,
                                                          w->chkDisableAudio, w->chkDisableDisplay, w->chkStayOnTop}) {
    EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
    // Below the designed controls, inside the window.
    EXPECT_GE(control->y(), 324) << control->objectName().toStdString();
    EXPECT_LE(control->geometry().bottom(), w->height()) << control->objectName().toStdString();
  }
  // The panel still stretches with the window and keeps its margins.
  EXPECT_EQ(w->Panel1->geometry(), QRect(8, 35, w->width() - 16, 217));
}

TEST_F(WindowTest, CommandLineFileIsPlayedByTheTimer) {
  const QString file = Fixture("av_h264_aac.mp4");
  struct TCase {
    QStringList args;
    bool scheduled;
  } const cases[] = {
      {{file}, true},
      {{"--advanced", file}, true},
      {{"--subtitles", file}, true},
      {{"/no/such/file.mkv"}, false},
      {{}, false},
  };
  for (const TCase& c : cases) {
    TTestWindow w(Args(c.args), false);
    EXPECT_EQ(w.Timer1->isActive(), c.scheduled) << c.args.join(' ').toStdString();
    EXPECT_EQ(w.LastFile(), c.scheduled ? file : QString()) << c.args.join(' ').toStdString();
  }
}

TEST_F(WindowTest, FileOpenFitsTheWindowToVideosWiderThan100) {
  struct TCase {
    int w, h;
    QSize panel;      // after the file opened
    QSize panelAt50;  // after "50%" (unchanged: the menu does nothing)
  } const cases[] = {
      {640, 480, {640, 480}, {320, 240}},
      // The window's smallest width holds the panel at 97 pixels.
      {101, 80, {101, 80}, {97, 40}},
      {100, 80, {342, 217}, {97, 40}},   // not resized on open; the menu still works from 10
      {9, 9, {342, 217}, {342, 217}},    // too small for the menu
      {-1, -1, {342, 217}, {342, 217}},  // sound only
  };
  for (const TCase& c : cases) {
    auto w = MakeWindow();
    int screenW = 0, screenH = 0;
    w->FFPlayerFileOpen(&w->Player(), 10'000'000, c.w, c.h, screenW, screenH);
    EXPECT_EQ(w->Panel1->size(), c.panel) << c.w;
    // The video surface fills the panel.
    EXPECT_EQ(QSize(screenW, screenH), c.panel) << c.w;
    EXPECT_EQ(w->N1001->isChecked(), c.w > 100) << c.w;
    w->N501->trigger();
    EXPECT_EQ(w->Panel1->size(), c.panelAt50) << c.w;
    EXPECT_EQ(w->N501->isChecked(), c.w >= 10) << c.w;
    EXPECT_FALSE(w->N1001->isChecked() && w->N501->isChecked());
  }

  auto w = MakeWindow();
  int screenW = 0, screenH = 0;
  w->FFPlayerFileOpen(&w->Player(), 10'000'000, 640, 480, screenW, screenH);
  w->N2001->trigger();
  // 1280 x 960 does not fit the offscreen platform's screen: the window
  // takes the available width or height, the panel keeping the video's shape.
  const QRect available = w->screen()->availableGeometry();
  const QSize panel = w->Panel1->size();
  EXPECT_TRUE(available.contains(w->frameGeometry()));
  EXPECT_TRUE(w->frameGeometry().width() == available.width() || w->frameGeometry().height() == available.height());
  EXPECT_NEAR(panel.width() * 960.0 / panel.height(), 1280.0, 4.0) << panel.width() << "x" << panel.height();
  EXPECT_TRUE(w->N2001->isChecked());
  EXPECT_FALSE(w->N1001->isChecked());
  EXPECT_EQ(w->LogLines().last(), "duration: 10.00, frame size: 640x480");

  // In full screen a file opened keeps it, its surface the whole panel.
  auto full = MakeWindow();
  full->FullScreen1->trigger();
  ASSERT_TRUE(WaitFor([&] { return full->isFullScreen(); }, 2s));
  full->FFPlayerFileOpen(&full->Player(), 10'000'000, 640, 480, screenW, screenH);
  EXPECT_TRUE(full->isFullScreen());
  EXPECT_TRUE(full->FullScreen1->isChecked());
  EXPECT_EQ(full->Panel1->size(), full->size());
  EXPECT_EQ(QSize(screenW, screenH), full->Panel1->size());
}

TEST_F(WindowTest, TimeTextsAndProgressFollowThePosition) {
  struct TCase {
    std::int64_t duration;
    std::int64_t pts;
    const char* label;
    bool sliderShown;
    bool progress;
  } const cases[] = {
      {3600'000'000, 2'000'000, "00:00:02/01:00:00", true, true},
      {3600'000'000, 0, "00:00:00/01:00:00", true, false},
      {90'061'000'000, 90'061'000'000, "01:01:01/01:01:01", true, true},
      {-1, 5'000'000, "00:00:05/00:00:00", false, false},  // no known duration
      {0, 5'000'000, "00:00:05/00:00:00", false, false},   // image sequence
  };
  for (const TCase& c : cases) {
    auto w = MakeWindow();
    int screenW = 0, screenH = 0;
    w->FFPlayerFileOpen(&w->Player(), c.duration, 320, 240, screenW, screenH);
    EXPECT_EQ(w->TrackBar1->maximum(), w->TrackBar1->width());
    EXPECT_EQ(w->TrackBar1->SliderVisible(), c.sliderShown) << c.label;
    EXPECT_EQ(w->TrackBar1->tickInterval(), 5);
    // Where the user left the slider; the position must not move it.
    w->TrackBar1->setValue(40);
    w->FFPlayerPosition(&w->Player(), c.pts);
    EXPECT_EQ(w->Label3->text(), c.label);
    EXPECT_EQ(w->TrackBar1->value(), 40);
    const int expected = c.progress ? static_cast<int>(w->TrackBar1->maximum() * c.pts / c.duration) : 0;
    EXPECT_EQ(w->TrackBar1->SelEnd(), expected) << c.label;
  }
}

TEST_F(WindowTest, StateCaptionsAndPlayThreadStatesArriveQueued) {
  auto w = MakeWindow();
  const std::pair<TPlayState, const char*> captions[] = {
      {psPause, "Continue"}, {psResume, "Pause"}, {psStep, "Continue"}, {psPlay, "Pause"}, {psStop, "Play"}};
  for (const auto& [state, caption] : captions) {
    w->FFPlayerState(&w->Player(), state);
    EXPECT_EQ(w->btnPause->text(), caption) << state;
  }
  EXPECT_EQ(w->LogLines(), QStringList({"Pause", "Resume", "Step", "Play", "Stop"}));

  // From another thread nothing touches a widget until this thread runs the queued work.
  std::thread([&] { w->FFPlayerState(&w->Player(), psPlay); }).join();
  EXPECT_EQ(w->btnPause->text(), "Play");
  EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Pause"; }));
  EXPECT_EQ(w->LogLines().last(), "Play");
}

TEST_F(WindowTest, FailedLibraryLoadLeavesOneLogLine) {
  // A profile the window cannot write (a folder stands where the first
  // library goes) that holds a broken libavutil: the extraction stops with
  // its error, and the first open reports the loader's error once.
  const std::string home = test::MakeTempDir("window-home");
  std::filesystem::create_directories(home + "/KSDLL/" + LibraryFileNames().front());
  std::ofstream(home + "/KSDLL/libavutil.so.57") << "not a library";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  auto w = MakeWindow();
  EXPECT_FALSE(w->EnsureLibraries());
  const QStringList log = w->LogLines();
  ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
  EXPECT_EQ(log[0].toStdString(), w->Player().LastError());
  EXPECT_FALSE(log[0].isEmpty());
}

// A failure the component logs itself (SDL cannot start) reaches the log
// once, not again from LastError.
TEST_F(WindowTest, AnSdlFailureIsLoggedOnce) {
  auto w = MakeWindow({"--sdl-video"});
  test::LoadSystemLibraries();
  const std::string driver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
  ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  const bool opened = OpenAndWait(*w, QString::fromStdString(test::Fixture("av_mkv.mkv")));
  ::setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
  EXPECT_FALSE(opened);
  const QStringList log = w->LogLines();
  EXPECT_EQ(log.filter(QRegularExpression("^Could not initialize SDL: ")).size(), 1) << log.join('\n').toStdString();
}

TEST_F(WindowTest, KeyboardShortcuts) {
  auto w = MakeWindow();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->btnOpen->setFocus();  // a focused button must not take the space bar
  QTest::keyClick(w.get(), Qt::Key_Down);
  EXPECT_EQ(w->TrackBar2->value(), 118);
  EXPECT_EQ(w->Player().AudioVolume(), 118);
  QTest::keyClick(w.get(), Qt::Key_Up);
  QTest::keyClick(w.get(), Qt::Key_Up);
  EXPECT_EQ(w->Player().AudioVolume(), 128);
  // Subtitle delay in steps of 100 ms, each step in the log.
  QTest::keyClick(w.get(), Qt::Key_BracketRight);
  QTest::keyClick(w.get(), Qt::Key_BracketRight);
  QTest::keyClick(w.get(), Qt::Key_BracketLeft);
  EXPECT_EQ(w->Player().SubtitleDelay(), 100);
  EXPECT_TRUE(WaitFor([&] { return w->LogLines().filter("Subtitle delay: ").size() == 3; }, 2s));
  EXPECT_EQ(w->LogLines().filter("Subtitle delay: ").last(), "Subtitle delay: 100 ms");
  QTest::keyClick(w.get(), Qt::Key_M);
  EXPECT_TRUE(w->chkMute->isChecked());
  EXPECT_TRUE(w->Player().Mute());
  QTest::keyClick(w.get(), Qt::Key_F);
  EXPECT_TRUE(w->FullScreen1->isChecked());
  EXPECT_TRUE(WaitFor([&] { return w->isFullScreen(); }, 2s));
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->FullScreen1->isChecked());
  EXPECT_TRUE(WaitFor([&] { return !w->isFullScreen(); }, 2s));
  // Space on "Play" schedules the deferred open of the last file.
  w->btnPause->setText("Play");
  QTest::keyClick(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->Timer1->isActive());
}

TEST_F(WindowTest, CaptureWithoutAPictureAsksNothing) {
  auto w = MakeWindow();
  w->btnCaptureClick();
  EXPECT_EQ(w->CaptureDialogs, 0);
}

}  // namespace
}  // namespace kst
