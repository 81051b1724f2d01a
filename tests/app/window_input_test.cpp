// The window driven as a person drives it: real key presses and mouse
// clicks go through the X server (xdotool's XTest events), under a real
// window manager (openbox, started here) that carries out full screen.
// Each press is checked by its outcome: the position label and the picture,
// the volume, the mute box, the window manager's full-screen state, the
// status line.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/player_texts.h"
#include "app/status_line.h"
#include "app/track_bar.h"
#include "app/video_panel.h"
#include "support/test_support.h"
#include "support/watchdog.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Lit;
using test::PanelShot;
using test::RunTool;
using test::TTestWindow;
using test::WaitFor;

// Seeks land within this of their target: the position is read while
// playback runs on. The clip's keyframes are 4 s apart, so a seek that went
// to a keyframe instead of the target would miss by seconds.
constexpr std::int64_t kSeekToleranceUs = 500'000;

class WindowInputTest : public ::testing::Test {
 protected:
  // One window manager for the program's tests (ctest runs each in a
  // program of its own, one at a time on the screen: a resource lock).
  static void SetUpTestSuite() {
    if (!qApp) return;
    manager_ = std::make_unique<QProcess>();
    manager_->start("openbox", {"--sm-disable"});
  }
  static void TearDownTestSuite() {
    if (!manager_) return;
    if (manager_->state() != QProcess::NotRunning) {
      manager_->terminate();
      if (!manager_->waitForFinished(3000)) manager_->kill();
      manager_->waitForFinished(3000);
    }
    manager_.reset();
  }

  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(manager_->waitForStarted(5000)) << "openbox does not start (is it installed?)";
    ASSERT_TRUE(WaitFor(ManagerRuns, 10s)) << "openbox did not take the screen";
  }

  // The root window names the manager's check window, and that window is
  // there (a manager that has gone leaves a stale name behind).
  static bool ManagerRuns() {
    const QRegularExpressionMatch id =
        QRegularExpression("window id # (0x[0-9a-f]+)").match(RunTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}));
    return id.hasMatch() && RunTool("xprop", {"-id", id.captured(1), "_NET_WM_NAME"}).contains("Openbox");
  }

  // A window playing File in its panel, active, with the keyboard focus.
  std::unique_ptr<TTestWindow> Play(const char* file) {
    auto w = test::PlayInPanel(file);
    RunTool("xdotool", {"windowactivate", "--sync", QString::number(w->winId())});
    EXPECT_TRUE(WaitFor([&] { return w->isActiveWindow(); }, 5s));
    return w;
  }

  static void Keys(const QStringList& keys) { RunTool("xdotool", QStringList{"key", "--delay", "50"} + keys); }

  // Moves the pointer to Point of Widget (its own coordinates) and clicks
  // Count times with the left button. A double-click time passes first, so
  // no click pairs with one before it, and the window manager has settled.
  static void Click(QWidget* widget, QPoint point, int count = 1) {
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QPoint at = widget->mapToGlobal(point);
    RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(100);
    RunTool("xdotool", {"click", "--repeat", QString::number(count), "--delay", "80", "1"});
  }

  // The window manager's full-screen state of Window.
  static bool FullScreenState(QWidget* window) {
    return RunTool("xprop", {"-id", QString::number(window->winId()), "_NET_WM_STATE"})
        .contains("_NET_WM_STATE_FULLSCREEN");
  }

  static inline std::unique_ptr<QProcess> manager_;
};

// A local server that takes every connection and never answers: an input
// that stays opening until it is cancelled or its network timeout passes.
class TSilentServer {
 public:
  TSilentServer() {
    listener_ = test::ListenOnLoopback(4, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] {
      for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; ++accepted_) clients_.push_back(client);
    });
  }
  ~TSilentServer() {
    if (listener_ < 0) return;
    shutdown(listener_, SHUT_RDWR);  // ends the accept that waits
    if (thread_.joinable()) thread_.join();
    for (const int client : clients_) close(client);
    close(listener_);
  }
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  QString Url() const { return QString("http://127.0.0.1:%1/x.ts").arg(port_); }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;  // the accepting thread's until it is joined
  std::thread thread_;
};

// The picture's own frame index, read from the screen: the top strip of the
// fixtures' pictures is 16 cells, white for the bits of the index.
int ShownFrameIndex(const QImage& panel) {
  int index = 0;
  const int y = panel.height() * 8 / 240;  // the middle of the 16-row strip at 240 rows
  for (int i = 0; i < 16; ++i) {
    const QRgb p = panel.pixel(panel.width() * (2 * i + 1) / 32, y);
    if (qGray(p) > 128) index |= 1 << (15 - i);
  }
  return index;
}

// Waits for the position to leave From by more than 2 s (the seek taken),
// then checks it, the label and the picture against Target.
void ExpectLandsAt(TTestWindow& w, std::int64_t fromUs, std::int64_t targetUs, const char* what) {
  ASSERT_TRUE(WaitFor([&] { return std::llabs(w.LastPositionUs - fromUs) > 2'000'000; }, 5s))
      << what << ": no seek from " << fromUs;
  const std::int64_t landed = w.LastPositionUs;
  EXPECT_LE(std::llabs(landed - targetUs), kSeekToleranceUs) << what << ": at " << landed << ", asked " << targetUs;
  // The label shows the whole second the position is in.
  const QString label = w.Label3->text().section('/', 0, 0);
  EXPECT_TRUE(label == TimeText(landed / 1'000'000) || label == TimeText(landed / 1'000'000 + 1))
      << what << ": " << label.toStdString();
  // The picture on the screen is of that time too (25 frames a second).
  const double shown = ShownFrameIndex(PanelShot(w)) / 25.0;
  EXPECT_NEAR(shown, w.LastPositionUs / 1e6, 0.5) << what;
  EXPECT_NEAR(shown, targetUs / 1e6, 1.0) << what;
}

TEST_F(WindowInputTest, KeysAndMouseDriveThePlayer) {
  auto w = Play("window_seek.mp4");
  ASSERT_EQ(w->Panel1->size(), QSize(320, 240));
  EXPECT_TRUE(WaitFor([&] { return w->LastPositionUs >= 2'000'000; }, 5s));

  // Right: 5 s on from the shown position; Left: 5 s back.
  std::int64_t from = w->LastPositionUs;
  Keys({"Right"});
  ExpectLandsAt(*w, from, from + 5'000'000, "Right");
  from = w->LastPositionUs;
  Keys({"Left"});
  ExpectLandsAt(*w, from, from - 5'000'000, "Left");

  // Space pauses (the position stands still) and continues.
  Keys({"space"});
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Continue"; }, 3s));
  QTest::qWait(200);
  const std::int64_t paused = w->LastPositionUs;
  QTest::qWait(600);
  EXPECT_EQ(w->LastPositionUs, paused);
  Keys({"space"});
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Pause"; }, 3s));
  EXPECT_TRUE(WaitFor([&] { return w->LastPositionUs > paused + 300'000; }, 3s));

  // Down and Up: the volume by 10; M: the mute box and the sound.
  Keys({"Down"});
  EXPECT_TRUE(WaitFor([&] { return w->Player().AudioVolume() == 118; }, 3s)) << int(w->Player().AudioVolume());
  EXPECT_EQ(w->TrackBar2->value(), 118);
  Keys({"Up"});
  EXPECT_TRUE(WaitFor([&] { return w->Player().AudioVolume() == 128; }, 3s)) << int(w->Player().AudioVolume());
  Keys({"m"});
  EXPECT_TRUE(WaitFor([&] { return w->chkMute->isChecked() && w->Player().Mute(); }, 3s));
  Keys({"m"});
  EXPECT_TRUE(WaitFor([&] { return !w->chkMute->isChecked() && !w->Player().Mute(); }, 3s));

  // Ctrl+O shows the open dialog; Esc closes it and nothing else changes.
  bool dialogSeen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { dialogSeen = dialogSeen || w->OpenDialog1->isVisible(); });
  watch.start(50);
  QProcess keys;
  keys.start("xdotool", {"key", "ctrl+o", "sleep", "2", "key", "Escape"});
  EXPECT_TRUE(WaitFor([&] { return keys.state() == QProcess::NotRunning && !w->OpenDialog1->isVisible(); }, 10s));
  EXPECT_TRUE(dialogSeen);
  EXPECT_EQ(w->btnPause->text(), "Pause");

  // A click at three quarters of the seek bar: there, at 15 of the 20 s.
  from = w->LastPositionUs;
  Click(w->TrackBar1, QPoint(w->TrackBar1->width() * 3 / 4, w->TrackBar1->height() / 2));
  const std::int64_t target = w->Duration() * w->TrackBar1->value() / w->TrackBar1->maximum();
  EXPECT_NEAR(target / 1e6, 15.0, 1.0);
  ExpectLandsAt(*w, from, target, "seek bar click");

  // A drag of the volume slider from three quarters of it to one quarter
  // (its designed right end lies beyond the window at this size).
  const auto at = [&](int x) { return w->TrackBar2->mapToGlobal(QPoint(x, w->TrackBar2->height() / 2)); };
  const QPoint from3 = at(w->TrackBar2->width() * 3 / 4), to1 = at(w->TrackBar2->width() / 4);
  const auto xdotool = [](const QStringList& arguments) {
    RunTool("xdotool", arguments);
    QTest::qWait(100);
  };
  xdotool({"mousemove", QString::number(from3.x()), QString::number(from3.y())});
  xdotool({"mousedown", "1"});
  EXPECT_TRUE(w->TrackBar2->isSliderDown());
  for (const QPoint p : {(from3 + to1) / 2, to1}) xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(WaitFor([&] { return !w->TrackBar2->isSliderDown(); }, 3s));
  EXPECT_GT(w->TrackBar2->value(), 0);
  EXPECT_LT(w->TrackBar2->value(), 50);
  EXPECT_EQ(w->Player().AudioVolume(), w->TrackBar2->value());

  w->Player().Stop(true);
}

TEST_F(WindowInputTest, FullScreenIsTheWindowManagersAndLeavesToTheSizeBefore) {
  auto w = Play("window_seek.mp4");
  const QRect before = w->geometry();
  const QRect screen = w->screen()->geometry();
  const auto inFullScreen = [&] {
    return w->isFullScreen() && w->geometry() == screen && w->Panel1->geometry() == w->rect() && FullScreenState(w.get());
  };
  // What the checks above saw, for a failure's message.
  const auto state = [&] {
    const QRect p = w->Panel1->geometry();
    return QString("window %1x%2 full %3 (WM: %4), panel %5,%6 %7x%8")
        .arg(w->width()).arg(w->height()).arg(w->isFullScreen()).arg(FullScreenState(w.get()))
        .arg(p.x()).arg(p.y()).arg(p.width()).arg(p.height()).toStdString();
  };
  const auto leftFullScreen = [&] {
    return !w->isFullScreen() && w->geometry() == before && !FullScreenState(w.get()) && w->btnOpen->isVisible();
  };

  // F: the whole screen, the picture edge to edge, the controls hidden.
  Keys({"f"});
  ASSERT_TRUE(WaitFor(inFullScreen, 5s)) << state();
  EXPECT_FALSE(w->btnOpen->isVisible());
  EXPECT_FALSE(w->TrackBar1->isVisible());
  EXPECT_TRUE(w->FullScreen1->isChecked());
  QImage shot;
  EXPECT_TRUE(WaitFor([&] { return test::ShowsBars(shot = PanelShot(*w)) && shot.size() == screen.size(); }, 5s));

  // The mouse near the bottom brings the controls back, above the picture;
  // still for 2 s, they hide again and so does the pointer.
  RunTool("xdotool", {"mousemove", "--sync", QString::number(screen.center().x()), QString::number(screen.bottom() - 10)});
  EXPECT_TRUE(WaitFor([&] { return w->btnOpen->isVisible(); }, 2s));
  EXPECT_LE(w->Panel1->geometry().bottom(), w->TrackBar1->geometry().top());
  EXPECT_TRUE(WaitFor([&] { return !w->btnOpen->isVisible() && w->cursor().shape() == Qt::BlankCursor; }, 4s));
  EXPECT_EQ(w->Panel1->geometry(), w->rect());

  // F again: the window as it was, the picture filling its panel again.
  Keys({"f"});
  EXPECT_TRUE(WaitFor(leftFullScreen, 5s)) << state();
  EXPECT_FALSE(w->FullScreen1->isChecked());
  EXPECT_TRUE(WaitFor([&] { return test::ShowsBars(shot = PanelShot(*w)) && shot.size() == QSize(320, 240); }, 5s));

  // A double click on the picture enters, Esc leaves.
  Click(w->Panel1, w->Panel1->rect().center(), 2);
  EXPECT_TRUE(WaitFor(inFullScreen, 5s)) << state();
  Keys({"Escape"});
  EXPECT_TRUE(WaitFor(leftFullScreen, 5s)) << state();

  // A double click leaves too; a zoom preset leaves first.
  Click(w->Panel1, w->Panel1->rect().center(), 2);
  ASSERT_TRUE(WaitFor(inFullScreen, 5s)) << state();
  Click(w->Panel1, w->Panel1->rect().center(), 2);
  EXPECT_TRUE(WaitFor(leftFullScreen, 5s)) << state();
  Keys({"f"});
  ASSERT_TRUE(WaitFor(inFullScreen, 5s)) << state();
  w->N2001->trigger();
  EXPECT_TRUE(WaitFor([&] { return !w->isFullScreen() && !FullScreenState(w.get()); }, 5s));
  EXPECT_TRUE(WaitFor([&] { return w->Panel1->size() == QSize(640, 480); }, 5s));
  EXPECT_TRUE(w->N2001->isChecked());
  w->Player().Stop(true);
}

// A network input whose server never answers: while it opens the window
// tells so and answers keys; a second open takes the first one's place; the
// Stop button cancels the open at once (not after the network timeout) and
// the window shows it as an open that failed, without a message box.
TEST_F(WindowInputTest, AnOpeningInputLeavesTheWindowAnsweringAndStopCancelsIt) {
  const test::TWatchdog watchdog(60s, "opening a silent network input in the window");
  TSilentServer first, second;
  ASSERT_GT(first.Port(), 0);
  ASSERT_GT(second.Port(), 0);
  auto w = std::make_unique<TTestWindow>(test::Args(), true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  ASSERT_TRUE(w->EnsureLibraries());
  RunTool("xdotool", {"windowactivate", "--sync", QString::number(w->winId())});
  ASSERT_TRUE(WaitFor([&] { return w->isActiveWindow(); }, 5s));
  // Far beyond this test's waits: only Stop can end these opens in time.
  w->Player().NetworkTimeoutMs = 30'000;

  ASSERT_TRUE(w->OpenIntoPanel(first.Url()));
  ASSERT_TRUE(WaitFor([&] { return first.Accepted() == 1; }, 5s));
  ASSERT_TRUE(w->OpenIntoPanel(second.Url()));
  ASSERT_TRUE(WaitFor([&] { return second.Accepted() == 1; }, 5s));
  EXPECT_TRUE(WaitFor([&] { return w->StatusLine->isVisible() && w->StatusLine->text() == OpeningText(second.Url()); }, 3s))
      << w->StatusLine->text().toStdString();
  EXPECT_TRUE(w->Player().Opening());

  // A key press is handled meanwhile: Down turns the volume down.
  const int volume = w->TrackBar2->value();
  Keys({"Down"});
  EXPECT_TRUE(WaitFor([&] { return w->TrackBar2->value() == volume - 10; }, 2s)) << w->TrackBar2->value();

  std::chrono::steady_clock::time_point pressed;
  QObject::connect(w->btnStop, &QPushButton::pressed, [&] { pressed = std::chrono::steady_clock::now(); });
  const int results = w->OpenResults;
  Click(w->btnStop, w->btnStop->rect().center());
  ASSERT_TRUE(WaitFor([&] { return w->OpenResults > results; }, 5s)) << "Stop did not end the open";
  const auto took = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(w->LastOpenResult);
  EXPECT_FALSE(w->Player().Opening());
  EXPECT_FALSE(w->Player().Opened());
  // Shown as a failed open is: its reason on the status line, no message box.
  EXPECT_FALSE(w->Player().LastError().empty());
  EXPECT_EQ(w->StatusLine->text().toStdString(), w->Player().LastError());
  EXPECT_TRUE(w->Errors.isEmpty()) << w->Errors.join('\n').toStdString();
  EXPECT_TRUE(w->LastFile().isEmpty());
}

// Counted on the program itself: the window that draws its pictures holds
// no X window of its own inside; with SDL's drawing only the video panel is
// one.
TEST_F(WindowInputTest, TheProgramsWindowHoldsOnlyTheNativeWindowsItNeeds) {
  struct TCase {
    QStringList options;
    int windows;  // the main one and those inside it
  } const cases[] = {{{}, 1}, {{"--sdl-video"}, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    QProcess program;
    program.start(QStringLiteral(KESTRUNE_BIN_DIR "/kestrune"),
                  c.options + QStringList{QString::fromStdString(test::Fixture("demo.mkv"))});
    ASSERT_TRUE(program.waitForStarted(5000));
    // The largest window named "Kestrune" is the main one.
    QString main;
    int largest = -1;
    ASSERT_TRUE(WaitFor([&] {
      for (const QString& id : RunTool("xdotool", {"search", "--name", "^Kestrune$"}).split('\n', Qt::SkipEmptyParts)) {
        const QString info = RunTool("xwininfo", {"-id", id});
        const int width = QRegularExpression("Width: (\\d+)").match(info).captured(1).toInt();
        const int height = QRegularExpression("Height: (\\d+)").match(info).captured(1).toInt();
        if (width * height > largest && info.contains("IsViewable")) {
          largest = width * height;
          main = id;
        }
      }
      return largest > 0;
    }, 15s));
    // Once the file plays the panel is the video's size; then count.
    QTest::qWait(1500);
    const QString tree = RunTool("xwininfo", {"-tree", "-id", main});
    const int children =
        static_cast<int>(tree.count(QRegularExpression("^\\s+0x[0-9a-f]+ ", QRegularExpression::MultilineOption)));
    EXPECT_EQ(1 + children, c.windows) << tree.toStdString();
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    program.waitForFinished(3000);
  }
}

}  // namespace
}  // namespace kst
