// qt-widget-host: the Kestrune player component inside a Qt 6 widget.
//
//   qt-widget-host [--host-draw] [--quit-after SECONDS] FILE
//
// By default the component draws the pictures straight into the widget's X11
// window (its winId); Qt only forwards the widget's size and exposures. With
// --host-draw the component makes no window at all (voHost): it hands each
// picture to the program, which converts it to a QImage and paints it itself,
// so it runs on any Qt platform, Wayland included.
//
// Events are handed to Qt's event loop: the component calls the wake hook
// from its own threads, the hook posts a queued call, and that call runs
// CheckSynchronize on the GUI thread.
//
// It prints what it sees ("state play", "first position <seconds>", "end";
// with --host-draw "first frame <width>x<height>" when it paints the first
// picture) and, on leaving, "positions <count>"; with --host-draw also
// "frames <count>" (pictures handed over) and "painted <count>" (paints that
// drew one). --quit-after leaves after that many seconds (for scripted runs);
// otherwise close the window.
#include <QApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include <kestrune/kestrune.h>

namespace {

// Where the pictures appear. The component sees no events of the host's
// widgets: the host tells it the surface size, in device pixels.
class SurfaceWidget : public QWidget {
 public:
  explicit SurfaceWidget(kst::TFFPlayer& player) : player_(player) {}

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

  kst::TFFPlayer& player_;
};

// A native child window that Qt never paints: the component owns its pixels.
class VideoWidget : public SurfaceWidget {
 public:
  explicit VideoWidget(kst::TFFPlayer& player) : SurfaceWidget(player) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override { player_.HostExposed(); }
};

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// I420 to 32-bit RGB, pixel by pixel, by the frame's colour matrix (BT.601
// or BT.709) and range (limited: luma 16..235 stretched to 0..255; full:
// 0..255 as it is); the image is reused while the pictures keep their size.
void ToImage(const kst::TVideoFrame& frame, QImage& image) {
  // Weights in 1/256: luma, red from V, green from U and from V, blue from U.
  struct TWeights {
    int Luma, Black, Rv, Gu, Gv, Bu;
  };
  static constexpr TWeights kWeights[2][2] = {
      {{298, 16, 409, 100, 208, 516}, {256, 0, 359, 88, 183, 454}},  // BT.601: limited, full range
      {{298, 16, 459, 55, 136, 541}, {256, 0, 403, 48, 120, 475}},   // BT.709: limited, full range
  };
  const TWeights& w = kWeights[frame.Matrix == kst::TColorMatrix::Bt709 ? 1 : 0][frame.FullRange ? 1 : 0];
  if (image.size() != QSize(frame.Width, frame.Height)) image = QImage(frame.Width, frame.Height, QImage::Format_RGB32);
  for (int y = 0; y < frame.Height; ++y) {
    const std::uint8_t* luma = frame.Planes[0] + y * frame.Strides[0];
    const std::uint8_t* u = frame.Planes[1] + (y / 2) * frame.Strides[1];
    const std::uint8_t* v = frame.Planes[2] + (y / 2) * frame.Strides[2];
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < frame.Width; ++x) {
      const int c = w.Luma * (luma[x] - w.Black) + 128;
      const int d = u[x / 2] - 128;
      const int e = v[x / 2] - 128;
      out[x] = qRgb(Clamp((c + w.Rv * e) >> 8), Clamp((c - w.Gu * d - w.Gv * e) >> 8), Clamp((c + w.Bu * d) >> 8));
    }
  }
}

// The largest rectangle of that width-to-height ratio centred in the area.
QRect Letterbox(const QRect& area, double aspect) {
  if (aspect <= 0) return area;
  int w = area.width();
  int h = qRound(w / aspect);
  if (h > area.height()) {
    h = area.height();
    w = qRound(h * aspect);
  }
  return QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

// The pictures the component hands over (voHost), painted by Qt.
class FrameView : public SurfaceWidget {
 public:
  explicit FrameView(kst::TFFPlayer& player) : SurfaceWidget(player) { setAttribute(Qt::WA_OpaquePaintEvent); }

  // The play thread, once per picture: keep it and ask for a paint. Nothing
  // slow here (the next picture waits for this to return); the conversion
  // happens when Qt paints.
  void Receive(const kst::TVideoFramePtr& frame) {
    {
      std::lock_guard lock(mutex_);
      frame_ = frame;
    }
    received_.fetch_add(1, std::memory_order_relaxed);
    // A widget is updated on the GUI thread only.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
  }

  // psStop: no picture follows; the view goes blank (GUI thread).
  void Clear() {
    {
      std::lock_guard lock(mutex_);
      frame_.reset();
    }
    update();
  }

  std::int64_t Received() const { return received_.load(std::memory_order_relaxed); }
  std::int64_t Painted() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    kst::TVideoFramePtr frame;
    {
      std::lock_guard lock(mutex_);
      frame = frame_;
    }
    if (!frame) return;
    ToImage(*frame, image_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // DisplayAspect accounts for pixels that are not square.
    painter.drawImage(Letterbox(rect(), frame->DisplayAspect), image_);
    if (painted_++ == 0) {
      std::printf("first frame %dx%d\n", frame->Width, frame->Height);
      std::fflush(stdout);
    }
  }

 private:
  std::mutex mutex_;
  kst::TVideoFramePtr frame_;  // guarded by mutex_; the one to paint
  std::atomic<std::int64_t> received_{0};
  std::int64_t painted_ = 0;
  QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
  // The platform is chosen before Qt starts. The component draws into X11
  // windows, so the embedded mode runs Qt on X (on a Wayland desktop through
  // XWayland); drawn by the host, any platform does.
  const bool hostDraw = std::find(argv + 1, argv + argc, std::string_view("--host-draw")) != argv + argc;
  if (!hostDraw && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);

  QStringList args = app.arguments().mid(1);
  args.removeAll("--host-draw");
  int quitAfterSeconds = 0;
  if (args.size() >= 2 && args[0] == "--quit-after") {
    quitAfterSeconds = args[1].toInt();
    args = args.mid(2);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: qt-widget-host [--host-draw] [--quit-after SECONDS] FILE\n");
    return 2;
  }

  // Created on the GUI thread, which makes it the component's user-interface
  // thread. The view is destroyed first (declared after), so it never
  // forwards a size to a player that is gone.
  kst::TFFPlayer player;
  std::unique_ptr<SurfaceWidget> view;
  FrameView* drawn = nullptr;
  if (hostDraw) {
    auto frames = std::make_unique<FrameView>(player);
    drawn = frames.get();
    view = std::move(frames);
  } else {
    view = std::make_unique<VideoWidget>(player);
  }
  view->setWindowTitle("Kestrune in a Qt widget");
  view->resize(640, 360);

  // Called on any thread whenever an event is queued: ask Qt's loop to run
  // the queue soon. It must neither block nor run the queue itself.
  kst::SetWakeMainThread([&app] {
    QMetaObject::invokeMethod(&app, [] { kst::CheckSynchronize(); }, Qt::QueuedConnection);
  });

  if (drawn) {
    // Read at Open: no SDL window; every picture comes to the handler, on
    // the play thread.
    player.SetVideoOutput(kst::voHost);
    player.SetOnVideoFrame([drawn](kst::TCustomPlayer*, const kst::TVideoFramePtr& frame) { drawn->Receive(frame); });
  }

  bool sawPlay = false;
  std::int64_t positions = 0;
  player.OnFileOpen = [&view](kst::TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
    // The surface is the widget: SDL fills it keeping the aspect ratio; drawn
    // by the host, it is the size a file without pictures draws its waveform at.
    const QSize size = view->DeviceSize();
    screenWidth = size.width();
    screenHeight = size.height();
  };
  player.OnState = [&](kst::TCustomPlayer*, kst::TPlayState state) {
    if (state == kst::psPlay && !sawPlay) {
      sawPlay = true;
      std::printf("state play\n");
    }
    if (state == kst::psEnd) std::printf("end\n");
    if (state == kst::psStop && drawn) drawn->Clear();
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
  // Embedded: the X window exists once the widget is shown; its id is the
  // host window. Drawn by the host, there is no window to give (0).
  view->show();
  const auto window = drawn ? kst::TWindowHandle{0} : static_cast<kst::TWindowHandle>(view->winId());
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
  if (drawn) {
    std::printf("frames %lld\n", static_cast<long long>(drawn->Received()));
    std::printf("painted %lld\n", static_cast<long long>(drawn->Painted()));
  }
  return code;
}
