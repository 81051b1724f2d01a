#include "app/track_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace kst {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  selectionColor_ = palette().color(QPalette::Highlight);
}

void TTrackBar::SetSelStart(int value) {
  if (value == selStart_) return;
  selStart_ = value;
  update();
}

void TTrackBar::SetSelEnd(int value) {
  if (value == selEnd_) return;
  selEnd_ = value;
  update();
}

void TTrackBar::SetSliderVisible(bool visible) {
  if (visible == sliderVisible_) return;
  sliderVisible_ = visible;
  update();
}

void TTrackBar::SetSelectionColor(const QColor& color) {
  selectionColor_ = color;
  update();
}

void TTrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  // Groove and ticks first, the selection on the groove, the slider on top.
  opt.subControls = QStyle::SC_SliderGroove;
  if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
  style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);

  const int lo = std::max(std::min(selStart_, selEnd_), minimum());
  const int hi = std::min(std::max(selStart_, selEnd_), maximum());
  if (hi > lo) {
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int span = std::max(groove.width() - handle.width(), 1);
    const int x0 = groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), lo, span);
    const int x1 = groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), hi, span);
    const int h = std::max(groove.height() / 2, 3);
    painter.fillRect(QRect(x0, groove.center().y() - h / 2, x1 - x0, h), selectionColor_);
  }

  if (sliderVisible_) {
    opt.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
  }
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
  // A click on the groove puts the slider where the user clicked (and lets
  // the press go on as a drag of the slider from there).
  if (event->button() == Qt::LeftButton && maximum() > minimum()) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (!handle.contains(event->position().toPoint())) {
      const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
      const int span = std::max(groove.width() - handle.width(), 1);
      const int x = event->position().toPoint().x() - groove.x() - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, opt.upsideDown));
    }
  }
  QSlider::mousePressEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  emit Released();
}

}  // namespace kst
