#include "app/on_screen_note.h"

#include <QTimer>

namespace kst {

TOnScreenNote::TOnScreenNote(QWidget* anchor)
    : QLabel(anchor->window(), Qt::ToolTip | Qt::FramelessWindowHint), anchor_(anchor), hide_(new QTimer(this)) {
  setObjectName("OnScreenNote");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);
  setMargin(4);
  setStyleSheet("background-color: rgba(0, 0, 0, 170); color: white;");
  hide_->setSingleShot(true);
  hide_->setInterval(kShownMs);
  connect(hide_, &QTimer::timeout, this, &QWidget::hide);
}

void TOnScreenNote::Show(const QString& text) {
  setText(text);
  adjustSize();
  // A window that is not on the screen has no picture to show it over.
  if (anchor_->window()->isVisible()) {
    move(anchor_->mapToGlobal(QPoint(8, 8)));
    show();
    raise();
  }
  hide_->start();
}

}  // namespace kst
