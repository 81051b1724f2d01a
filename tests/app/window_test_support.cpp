/*
 * Supports window tests by wrapping the player window so that a test can watch it and wait on it.
 * The constructor chains its own handlers in front of or behind the window's, and these fill the
 * fields that tests poll. Waiting is done by running Qt's events in the calling thread, so
 * handlers can run between two checks of a condition. An environment variable picks the output,
 * which decides both the arguments and the embedding.
 */
#include "window_test_support.h"

#include "support/test_support.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

namespace kst::test {

namespace {

bool SdlOnX11() {
  return TestOutput() == TTestOutput::Sdl && QGuiApplication::platformName() == "xcb";
}

}  // namespace

TTestOutput TestOutput() {
  const QByteArray value = qgetenv("KESTRUNE_TEST_WINDOW_OUTPUT");
  // Unset and empty both mean View; the comparison is case-sensitive, so "SDL" gives Unknown.
  if (value.isEmpty() || value == "view") return TTestOutput::View;
  return value == "sdl" ? TTestOutput::Sdl : TTestOutput::Unknown;
}

QStringList WithTestOutput(const QStringList& arguments, const QString& platform) {
  if (TestOutput() != TTestOutput::Sdl || platform != "xcb" || arguments.contains("--sdl-video")) return arguments;
  // After the program's name, before any file: as a user types it.
  QStringList result = arguments;
  // {"kestrune", "a.mkv"} becomes {"kestrune", "--sdl-video", "a.mkv"}; the minimum keeps the
  // index valid for an empty list.
  result.insert(std::min<qsizetype>(1, result.size()), "--sdl-video");
  return result;
}

TTestWindow::TTestWindow(const QStringList& arguments, bool embedInPanel)
    : TfrmPlayer(WithTestOutput(arguments, QGuiApplication::platformName())), embed_(embedInPanel || SdlOnX11()) {
  // The window's handler runs on; the test sees the position as the window does.
  Player().OnPosition = [this, window = Player().OnPosition](TCustomPlayer* sender, std::int64_t pts) {
    LastPositionUs = pts;
    window(sender, pts);
  };
  Player().OnOpenResult = [this, window = Player().OnOpenResult](TCustomPlayer* sender, bool success) {
    // The window's handler goes first, so a test that sees the count rise finds the window already
    // updated.
    window(sender, success);
    ++OpenResults;
    LastOpenResult = success;
  };
}

TWindowHandle TTestWindow::HostHandle(QWidget* renderControl) {
  return embed_ ? TfrmPlayer::HostHandle(renderControl) : 0;
}

void TWindowTest::SetUp() {
  if (!qApp) GTEST_SKIP() << "no QApplication";
}

std::unique_ptr<TTestWindow> TWindowTest::MakeWindow(const QStringList& rest) {
  // Despite the false, SdlOnX11() can still turn embedding on.
  auto window = std::make_unique<TTestWindow>(Args(rest), false);
  window->show();
  return window;
}

QString TWindowTest::Fixture(const char* name) { return QString::fromStdString(test::Fixture(name)); }

QStringList Args(const QStringList& rest) { return QStringList{"kestrune"} + rest; }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is tested before the clock, so even a zero timeout checks it once.
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

bool OpenAndWait(TTestWindow& w, const QString& file, std::chrono::milliseconds timeout) {
  // Taken before the open, so a result served during OpenIntoPanel still counts.
  const int results = w.OpenResults;
  if (!w.OpenIntoPanel(file)) return false;
  if (!WaitFor([&] { return w.OpenResults > results; }, timeout)) {
    ADD_FAILURE() << "no open result for " << file.toStdString();
    return false;
  }
  return w.LastOpenResult;
}

void Pump(std::chrono::milliseconds time) {
  // The condition never holds, so the wait lasts the full time.
  WaitFor([] { return false; }, time);
}

int LogIndex(const QStringList& lines, const QString& text, int from) {
  for (int i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return -1;
}

}  // namespace kst::test
