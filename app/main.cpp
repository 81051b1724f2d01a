// Kestrune: the program entry. One window, one player.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <optional>

#include "app/command_line.h"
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

// The X server gone (at logout it ends with the session, often before the
// program's SIGTERM is handled): Xlib's answer to a broken connection, Qt's
// handler that prints first and Qt's event loop on a broken xcb connection all
// call exit(). That runs the static destructors while the play thread still
// draws through SDL or waits for this thread, and the program hung there or
// crashed. Without a display nothing is left to save: the program says why
// and leaves at once, with no destructors run.
std::atomic<xcb_connection_t*> gQtConnection{nullptr};

[[noreturn]] void LeaveWithoutDisplay() {
  static const char kText[] = "kestrune: the connection to the X server is lost\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
  _exit(1);
}

// Qt says something (it warns before its own exit) while its connection is
// broken. Qt's threads may speak while the handler is put in.
std::atomic<QtMessageHandler> gQtMessages{nullptr};

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (const QtMessageHandler previous = gQtMessages.load()) previous(type, context, text);
  xcb_connection_t* connection = gQtConnection.load();
  if (type != QtDebugMsg && type != QtInfoMsg && connection && xcb_connection_has_error(connection))
    LeaveWithoutDisplay();
}

void LeaveWhenTheDisplayGoes() {
#if QT_CONFIG(xcb)
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) gQtConnection = x11->connection();
#endif
  gQtMessages = qInstallMessageHandler(OnQtMessage);
  // Xlib's handler is one for the process: Qt's platform has set its own by
  // now, and SDL (loaded at run time) draws through the same library. Taken
  // by name, so the program itself needs no link to libX11.
  using TIOErrorHandler = int (*)(void* display);
  using TSetIOErrorHandler = TIOErrorHandler (*)(TIOErrorHandler handler);
  if (void* x11 = dlopen("libX11.so.6", RTLD_NOW))
    if (auto set = reinterpret_cast<TSetIOErrorHandler>(dlsym(x11, "XSetIOErrorHandler")))
      set([](void*) -> int { LeaveWithoutDisplay(); });
}

int Print(std::FILE* stream, const QString& text, int code) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  return code;
}

// A refused command line: its reason and the usage on standard error.
int Refuse(const kst::TCommandLine& line) { return Print(stderr, line.Text, kst::kUsageExitCode); }

// Picks the platform before Qt does. Under a Wayland compositor the window
// runs on Wayland itself (X11 through XWayland only where Qt's Wayland
// plugin is missing); SDL's drawing asked for needs an X window, so then X11
// (XWayland) where there is an X server. A platform the user chose stays.
void ChoosePlatform(bool sdlVideo) {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) return;
  if (sdlVideo && qEnvironmentVariableIsSet("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  else
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
}

// SDL's drawing on a platform other than X11: it has no window to draw
// into. Said on standard error and, where someone sees the screen, in a
// message box; the code to leave with.
int RefuseSdlVideo() {
  const QString platform = QGuiApplication::platformName();
  const QString text =
      QStringLiteral("SDL's video drawing (--sdl-video) needs X11, and this window runs on %1. Start Kestrune "
                     "without --sdl-video to have the window draw the video itself, or with QT_QPA_PLATFORM=xcb "
                     "where an X server (XWayland) is there.")
          .arg(platform);
  std::fputs(("kestrune: " + text + "\n").toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
  if (platform != "offscreen" && platform != "minimal") QMessageBox::critical(nullptr, "Kestrune", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Help, version and a wrong option need no display. Qt's own options
  // (-platform, -display, ...) are known only once the application has
  // taken them out, so an unknown single-dash option is judged then.
  const QStringList raw = kst::ArgumentsFromArgv(argc, argv);
  const kst::TCommandLine early = kst::ParseCommandLine(raw);
  if (early.Outcome == kst::TCommandLine::clHelp || early.Outcome == kst::TCommandLine::clVersion)
    return Print(stdout, early.Text, 0);
  bool qtOptions = false;
  for (const QString& argument : raw.mid(1))
    qtOptions = qtOptions || (argument.startsWith('-') && !argument.startsWith("--"));
  if (early.Outcome == kst::TCommandLine::clError && !qtOptions) return Refuse(early);

  // First of all: a signal that comes before the event loop runs waits in the pipe.
  CatchStopSignals();
  const bool sdlVideo = raw.contains("--sdl-video");
  ChoosePlatform(sdlVideo);
  // Qt's X11 platform aborts the program when it finds no X server.
  if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY") && !qtOptions)
    return Print(stderr, "kestrune: X11 is asked for (QT_QPA_PLATFORM=xcb) and there is no X server (DISPLAY is not set)\n",
                 1);
  // With SDL's drawing only the video panel needs an X window of its own;
  // without this Qt gives one to every sibling of it too.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  const bool x11 = QGuiApplication::platformName() == "xcb";
  if (x11) LeaveWhenTheDisplayGoes();
  // The window, once made, closes on a stop signal; before it, a message box
  // ends.
  QPointer<QWidget> shown;
  std::optional<QSocketNotifier> stopSignals;
  if (gSignalPipe[0] >= 0) {
    stopSignals.emplace(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&*stopSignals, &QSocketNotifier::activated, [&shown] {
      if (shown) shown->close();
      // Ends every event loop running, a dialog's too (quit() would do
      // nothing before the application's own loop runs).
      QCoreApplication::exit(0);
    });
  }
  const auto leave = [](int code) { return gStopSignal.load() ? 128 + gStopSignal.load() : code; };
  // QApplication::arguments() would lose the bytes of a file name that is
  // not UTF-8; argv is what is left after Qt took its options out.
  const kst::TCommandLine line = kst::ParseCommandLine(kst::ArgumentsFromArgv(argc, argv));
  if (line.Outcome == kst::TCommandLine::clError) return Refuse(line);
  if (line.Outcome != kst::TCommandLine::clRun) return Print(stdout, line.Text, 0);
  if (sdlVideo && !x11) return leave(RefuseSdlVideo());
  QApplication::setApplicationName("Kestrune");
  QApplication::setDesktopFileName("kestrune");
  kst::LoadResources();
  QApplication::setWindowIcon(QIcon(":/kestrune.png"));
  // One style sheet stands in for a skin.
  if (QFile sheet(":/kestrune.qss"); sheet.open(QIODevice::ReadOnly))
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));

  kst::TfrmPlayer window(line.WindowArguments);
  shown = &window;
  window.show();
  return leave(app.exec());
}
