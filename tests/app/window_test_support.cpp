#include "window_test_support.h"

#include "support/test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>

namespace kst::test {

TTestWindow::TTestWindow(const QStringList& arguments, bool embedInPanel)
    : TfrmPlayer(arguments), embed_(embedInPanel) {
  // The window's handler runs on; the test sees the position as the window does.
  Player().OnPosition = [this, window = Player().OnPosition](TCustomPlayer* sender, std::int64_t pts) {
    LastPositionUs = pts;
    window(sender, pts);
  };
  Player().OnOpenResult = [this, window = Player().OnOpenResult](TCustomPlayer* sender, bool success) {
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
  auto window = std::make_unique<TTestWindow>(Args(rest), false);
  window->show();
  return window;
}

QString TWindowTest::Fixture(const char* name) { return QString::fromStdString(test::Fixture(name)); }

QStringList Args(const QStringList& rest) { return QStringList{"kestrune"} + rest; }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

bool OpenAndWait(TTestWindow& w, const QString& file, std::chrono::milliseconds timeout) {
  const int results = w.OpenResults;
  if (!w.OpenIntoPanel(file)) return false;
  if (!WaitFor([&] { return w.OpenResults > results; }, timeout)) {
    ADD_FAILURE() << "no open result for " << file.toStdString();
    return false;
  }
  return w.LastOpenResult;
}

void Pump(std::chrono::milliseconds time) {
  WaitFor([] { return false; }, time);
}

int LogIndex(const QStringList& lines, const QString& text, int from) {
  for (int i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return -1;
}

}  // namespace kst::test
