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

void TTrackBar::SetMarks(int a, int b) {
  if (a == markA_ && b == markB_) return;
  markA_ = a;
  markB_ = b;
  update();
}

void TTrackBar::SetTicks(const QList<int>& values) {
  if (values == ticks_) return;
  ticks_ = values;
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

  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const int span = std::max(groove.width() - handle.width(), 1);
  // Where a value lies on the groove: under the slider's middle when it is there.
  const auto xOf = [&](int value) {
    return groove.x() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
  };
  const int lo = std::max(std::min(selStart_, selEnd_), minimum());
  const int hi = std::min(std::max(selStart_, selEnd_), maximum());
  if (hi > lo) {
    const int h = std::max(groove.height() / 2, 3);
    painter.fillRect(QRect(xOf(lo), groove.center().y() - h / 2, xOf(hi) - xOf(lo), h), selectionColor_);
  }
  // The loop's ends: a bar across the groove, taller than the selection, in
  // the text colour so they show on the selection and off it alike.
  for (const int mark : {markA_, markB_}) {
    if (mark < minimum() || mark > maximum()) continue;
    const int h = std::max(groove.height() + 6, 9);
    painter.fillRect(QRect(xOf(mark) - 1, groove.center().y() - h / 2, 3, h), palette().color(QPalette::WindowText));
  }

  // The chapters: thin ticks from just above the groove into its upper half,
  // short beside the loop's marks so that both read apart.
  for (const int tick : ticks_) {
    if (tick < minimum() || tick > maximum()) continue;
    const int top = groove.top() - 3;
    painter.fillRect(QRect(xOf(tick), top, 1, groove.center().y() - top), palette().color(QPalette::WindowText));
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
