#include "app/full_screen.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace kst {

TFullScreen::TFullScreen(QWidget* window, QWidget* panel) : QObject(window), window_(window), panel_(panel) {
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleMs);
  connect(&idle_, &QTimer::timeout, this, [this] { Idle(); });
  onWayland_ = QGuiApplication::platformName().startsWith("wayland");
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { normalSize_ = QSize(); });
}

bool TFullScreen::Active() const { return window_->isFullScreen(); }

void TFullScreen::Enter() {
  if (Active()) return;
  // An X11 window manager restores the geometry itself, and a resize made
  // while it does would cost the window its place.
  if (onWayland_ && window_->windowState() == Qt::WindowNoState) normalSize_ = window_->size();
  window_->showFullScreen();
  Arrange();
}

void TFullScreen::Leave() {
  if (!Active()) return;
  // The window manager puts the window back where and as large as it was.
  window_->showNormal();
  Arrange();
}

void TFullScreen::KeepSize(QSize size) {
  if (onWayland_ && (Active() || arranged_ || settle_.isActive())) normalSize_ = size;
}

void TFullScreen::Arrange() {
  if (Active()) {
    if (!arranged_) Begin();
    PlacePanel();
  } else if (arranged_) {
    End();
  } else if (settle_.isActive()) {
    RestoreSize();
  }
}

void TFullScreen::RestoreSize() {
  // Only a plain window: one the user maximised keeps that.
  if (normalSize_.isValid() && window_->windowState() == Qt::WindowNoState && window_->size() != normalSize_)
    window_->resize(normalSize_);
}

int TFullScreen::BandTop() const {
  int top = window_->height();
  for (const QPointer<QWidget>& control : controls_)
    if (control && control->y() < window_->height()) top = std::min(top, control->y());
  return top;
}

void TFullScreen::Begin() {
  controls_.clear();
  for (QObject* child : window_->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control && control != panel_ && !control->isWindow() && control->isVisibleTo(window_))
      controls_.append(control);
  }
  // The bottom-anchored controls keep their distance to the bottom edge, so
  // the band they need is the same at any window size.
  bandHeight_ = window_->height() - BandTop();
  arranged_ = true;
  for (QWidget* w : {window_, panel_}) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }
  ShowControls(false);
  idle_.start();
}

void TFullScreen::End() {
  arranged_ = false;
  idle_.stop();
  for (QWidget* w : {window_, panel_}) {
    w->removeEventFilter(this);
    w->setMouseTracking(false);
  }
  window_->unsetCursor();
  for (const QPointer<QWidget>& control : controls_)
    if (control) control->show();
  controls_.clear();
  if (normalSize_.isValid()) {
    settle_.start();
    RestoreSize();
  }
}

void TFullScreen::ShowControls(bool shown) {
  controlsShown_ = shown;
  for (const QPointer<QWidget>& control : controls_)
    if (control) control->setVisible(shown);
  PlacePanel();
}

// Edge to edge, or above the controls while they show: with SDL's drawing
// the panel is a native window, and what lies under it would not be seen.
void TFullScreen::PlacePanel() {
  const QRect all = window_->rect();
  panel_->setGeometry(controlsShown_ ? all.adjusted(0, 0, 0, -bandHeight_) : all);
}

void TFullScreen::MouseMoved(QPointF globalPos) {
  window_->unsetCursor();
  idle_.start();
  const int y = window_->mapFromGlobal(globalPos.toPoint()).y();
  if (!controlsShown_ && y >= window_->height() - std::max(bandHeight_, 1)) ShowControls(true);
}

void TFullScreen::Idle() {
  if (!arranged_) return;
  if (controlsShown_) ShowControls(false);
  window_->setCursor(Qt::BlankCursor);
}

bool TFullScreen::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      MouseMoved(static_cast<QSinglePointEvent*>(event)->globalPosition());
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kst
