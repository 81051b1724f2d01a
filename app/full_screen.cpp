#include "app/full_screen.h"

#include <algorithm>

#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace kst {

TFullScreen::TFullScreen(QWidget* window, QWidget* panel) : QObject(window), window_(window), panel_(panel) {
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleMs);
  connect(&idle_, &QTimer::timeout, this, [this] { Idle(); });
}

bool TFullScreen::Active() const { return window_->isFullScreen(); }

void TFullScreen::Enter() {
  if (Active()) return;
  window_->showFullScreen();
  Arrange();
}

void TFullScreen::Leave() {
  if (!Active()) return;
  // The window manager puts the window back where and as large as it was.
  window_->showNormal();
  Arrange();
}

void TFullScreen::Arrange() {
  if (Active()) {
    if (!arranged_) Begin();
    PlacePanel();
  } else if (arranged_) {
    End();
  }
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
