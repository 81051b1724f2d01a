// qt-widget-host: the Kestrune player component inside a Qt 6 widget.
//
//   qt-widget-host [--quit-after SECONDS] FILE
//
// The component draws the pictures straight into the widget's X11 window
// (its winId); Qt only forwards the widget's size and exposures. Events are
// handed to Qt's event loop: the component calls the wake hook from its own
// threads, the hook posts a queued call, and that call runs CheckSynchronize
// on the GUI thread.
//
// It prints what it sees ("state play", "first position <seconds>", "end")
// and, on leaving, "positions <count>". --quit-after leaves after that many
// seconds (for scripted runs); otherwise close the window.
#include <QApplication>
#include <QPaintEngine>
#include <QResizeEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>

#include <kestrune/kestrune.h>

namespace {

// A native child window that Qt never paints: the component owns its pixels.
class VideoWidget : public QWidget {
 public:
  explicit VideoWidget(kst::TFFPlayer& player) : player_(player) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

  // The component sees no events of a foreign window: sizes are in device
  // pixels, the ones of the X window.
  QSize DeviceSize() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const QSize size = DeviceSize();
    player_.HostResized(size.width(), size.height());
  }
  void paintEvent(QPaintEvent*) override { player_.HostExposed(); }

 private:
  kst::TFFPlayer& player_;
};

}  // namespace

int main(int argc, char** argv) {
  // The component draws into X11 windows: Qt must use X as well (on a
  // Wayland desktop through XWayland).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);

  QStringList args = app.arguments().mid(1);
  int quitAfterSeconds = 0;
  if (args.size() >= 2 && args[0] == "--quit-after") {
    quitAfterSeconds = args[1].toInt();
    args = args.mid(2);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: qt-widget-host [--quit-after SECONDS] FILE\n");
    return 2;
  }

  // Created on the GUI thread, which makes it the component's user-interface
  // thread. The widget is destroyed first (declared after), so it never
  // forwards a size to a player that is gone.
  kst::TFFPlayer player;
  VideoWidget video(player);
  video.setWindowTitle("Kestrune in a Qt widget");
  video.resize(640, 360);

  // Called on any thread whenever an event is queued: ask Qt's loop to run
  // the queue soon. It must neither block nor run the queue itself.
  kst::SetWakeMainThread([&app] {
    QMetaObject::invokeMethod(&app, [] { kst::CheckSynchronize(); }, Qt::QueuedConnection);
  });

  bool sawPlay = false;
  std::int64_t positions = 0;
  player.OnFileOpen = [&video](kst::TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
    // The pictures fill the widget; the component keeps their aspect ratio.
    const QSize size = video.DeviceSize();
    screenWidth = size.width();
    screenHeight = size.height();
  };
  player.OnState = [&](kst::TCustomPlayer*, kst::TPlayState state) {
    if (state == kst::psPlay && !sawPlay) {
      sawPlay = true;
      std::printf("state play\n");
    }
    if (state == kst::psEnd) std::printf("end\n");
    std::fflush(stdout);
  };
  player.OnPosition = [&](kst::TCustomPlayer*, std::int64_t us) {
    if (positions++ == 0) std::printf("first position %.2f\n", static_cast<double>(us) / 1e6);
    std::fflush(stdout);
  };
  player.OnLog = [](kst::TCustomPlayer*, kst::TLogType type, const std::string& message) {
    if (type == kst::ltError) std::fprintf(stderr, "kestrune: %s\n", message.c_str());
  };

  if (!player.LoadLibraries("")) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", player.LastError().c_str());
    return 1;
  }
  // The X window exists once the widget is shown; its id is the host window.
  video.show();
  const auto window = static_cast<kst::TWindowHandle>(video.winId());
  if (!player.Open(args[0].toStdString(), window)) {
    std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(args[0]), player.LastError().c_str());
    return 1;
  }

  if (quitAfterSeconds > 0) QTimer::singleShot(quitAfterSeconds * 1000, &app, &QApplication::quit);
  const int code = app.exec();

  // Close the file while the window still exists, then drop the hook that
  // points at the application object.
  player.Stop();
  kst::SetWakeMainThread(nullptr);
  std::printf("positions %lld\n", static_cast<long long>(positions));
  return code;
}
