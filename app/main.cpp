// Kestrune: the program entry. One window, one player.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <optional>

#include "app/player_form.h"

namespace {

// SIGINT and SIGTERM close the window through its event loop, so playback
// stops and the devices close as on any other close: the handler only writes
// to a pipe the loop watches. A second one does not wait for that.
int gSignalPipe[2] = {-1, -1};
std::atomic<int> gStopSignal{0};

void OnStopSignal(int signal) {
  int none = 0;
  if (!gStopSignal.compare_exchange_strong(none, signal)) _exit(128 + signal);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

void CatchStopSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    // One the parent set to be ignored (a background job of a script) stays so.
    struct sigaction former {};
    if (sigaction(signal, nullptr, &former) == 0 && former.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a signal that comes before the event loop runs waits in the pipe.
  CatchStopSignals();
  // The engine draws into an X window: under Wayland the window goes through XWayland.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  // Only the video panel needs an X window of its own; without this Qt gives
  // one to every sibling of it too.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestrune");
  QApplication::setDesktopFileName("kestrune");
  kst::LoadResources();
  QApplication::setWindowIcon(QIcon(":/kestrune.png"));
  // One style sheet stands in for a skin.
  if (QFile sheet(":/kestrune.qss"); sheet.open(QIODevice::ReadOnly))
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));

  kst::TfrmPlayer window(QApplication::arguments());
  window.show();
  std::optional<QSocketNotifier> stopSignals;
  if (gSignalPipe[0] >= 0) {
    stopSignals.emplace(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&*stopSignals, &QSocketNotifier::activated, [&window] {
      window.close();
      QApplication::quit();  // also ends a dialog's loop
    });
  }
  const int code = app.exec();
  return gStopSignal.load() ? 128 + gStopSignal.load() : code;
}
