#include "app/video_panel.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QtGui/qguiapplication_platform.h>

#include "app/device_pixels.h"
#include "app/video_view.h"
#include "kestrune/kestrune.h"

namespace kst {

namespace {

// The X connection Qt draws with; null on other platforms (Wayland, the
// offscreen tests).
xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

TVideoPanel::TVideoPanel(QWidget* parent, TVideoOutput output) : QWidget(parent), output_(output) {
  if (Hosted()) {
    // The view covers the panel; the panel itself never paints.
    setAttribute(Qt::WA_OpaquePaintEvent);
    slot_ = std::make_shared<TFrameSlot>();
    MakeView(TGlVideoView::Available());
  } else {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  setFocusPolicy(Qt::ClickFocus);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

TVideoPanel::~TVideoPanel() = default;

QPaintEngine* TVideoPanel::paintEngine() const { return Hosted() ? QWidget::paintEngine() : nullptr; }

void TVideoPanel::MakeView(bool openGL) {
  if (view_) {
    view_->Widget()->hide();
    view_->Widget()->deleteLater();
  }
  if (openGL)
    view_ = new TGlVideoView(slot_, this, [this] {
      // Told once the window shows: drawn without OpenGL from then on.
      if (view_ && view_->OpenGL()) MakeView(false);
    });
  else
    view_ = new TSoftVideoView(slot_, this);
  view_->SetColor(color_);
  view_->Widget()->setGeometry(rect());
  if (isVisible()) view_->Widget()->show();
}

bool TVideoPanel::DrawsWithOpenGL() const { return view_ && view_->OpenGL(); }

void TVideoPanel::ShowFrame(const TVideoFramePtr& frame) {
  if (!slot_) return;
  slot_->Put(frame);
  // One repaint waiting is enough: it draws the newest picture there is then.
  if (!repaintAsked_.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          repaintAsked_ = false;
          if (view_) view_->Widget()->update();
        },
        Qt::QueuedConnection);
}

TVideoFramePtr TVideoPanel::ShownFrame() const { return slot_ ? slot_->Get() : nullptr; }

void TVideoPanel::SetColor(const QColor& color) {
  color_ = color;
  if (view_) view_->SetColor(color);
  ApplyBackground();
}

// The X server fills the window with its background pixel on every expose and
// on a clear: that is how the panel shows its colour without Qt painting it.
void TVideoPanel::ApplyBackground() {
  xcb_connection_t* c = Hosted() ? nullptr : XConnection();
  if (!c || !testAttribute(Qt::WA_WState_Created)) return;
  const auto window = static_cast<xcb_window_t>(winId());
  // 24-bit true colour, the visual Qt's xcb windows use.
  const std::uint32_t pixel = color_.rgb() & 0xFFFFFFu;
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &pixel);
  xcb_flush(c);
}

void TVideoPanel::Clear() {
  if (Hosted()) {
    slot_->Put(nullptr);
    if (view_) view_->Widget()->update();
    return;
  }
  xcb_connection_t* c = XConnection();
  if (!c || !testAttribute(Qt::WA_WState_Created)) return;
  ApplyBackground();
  xcb_clear_area(c, 0, static_cast<xcb_window_t>(winId()), 0, 0, 0, 0);
  xcb_flush(c);
}

void TVideoPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ApplyBackground();
}

void TVideoPanel::contextMenuEvent(QContextMenuEvent* event) {
  if (popupMenu_) popupMenu_->popup(event->globalPos());
}

void TVideoPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && onDoubleClick_)
    onDoubleClick_();
  else
    QWidget::mouseDoubleClickEvent(event);
}

void TVideoPanel::ForwardSize() {
  if (!player_) return;
  const QSize size = DeviceSize(*this);
  player_->HostResized(size.width(), size.height());
}

// The X server may report the X window elsewhere or at another size than
// the window laid it out: SDL's resize of it arriving late, or the notice of
// a geometry it had before (two programs configure this window). The
// window's layout owns the panel's place: it is put back, and nothing goes to
// the engine (that would chase the old size).
void TVideoPanel::KeepLaidOut() {
  if (!laidOut_.isValid() || geometry() == laidOut_) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (laidOut_.isValid() && geometry() != laidOut_) setGeometry(laidOut_);
      },
      Qt::QueuedConnection);
}

void TVideoPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (event->spontaneous())
    KeepLaidOut();
  else
    laidOut_.moveTopLeft(event->pos());
}

void TVideoPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->spontaneous()) {
    KeepLaidOut();
    return;
  }
  laidOut_.setSize(event->size());
  if (view_) view_->Widget()->setGeometry(rect());
  ForwardSize();
}

// Moved to a screen of another scale, the panel keeps its logical size but
// its X window takes another device size, and no resize event says so.
bool TVideoPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  bool scaleChanged = event->type() == QEvent::ScreenChangeInternal;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  scaleChanged = scaleChanged || event->type() == QEvent::DevicePixelRatioChange;
#endif
  if (scaleChanged) ForwardSize();
  return handled;
}

void TVideoPanel::paintEvent(QPaintEvent*) {
  // A host-drawn panel's view paints itself.
  if (player_ && !Hosted()) player_->HostExposed();
}

}  // namespace kst
