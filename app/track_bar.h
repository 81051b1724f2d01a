// TTrackBar: a slider with the parts of a classic track bar the window uses:
// a selection range drawn along the groove (the played part of the file),
// a slider that can be hidden (files without a known duration), and a
// Released signal after every mouse release, also after a click on the
// groove, so the window seeks once when the user lets go. Two marks (the
// A-B loop's ends) can be drawn on the groove, and small ticks above it (the
// chapters' starts).
#pragma once

#include <QColor>
#include <QList>
#include <QSlider>

namespace kst {

class TTrackBar : public QSlider {
  Q_OBJECT
  Q_PROPERTY(QColor selectionColor READ SelectionColor WRITE SetSelectionColor)

 public:
  explicit TTrackBar(QWidget* parent);

  int SelStart() const { return selStart_; }
  int SelEnd() const { return selEnd_; }
  void SetSelStart(int value);
  void SetSelEnd(int value);

  bool SliderVisible() const { return sliderVisible_; }
  void SetSliderVisible(bool visible);

  // Marks at these values (-1: none), drawn across the groove.
  int MarkA() const { return markA_; }
  int MarkB() const { return markB_; }
  void SetMarks(int a, int b);
  // Small ticks at these values, over the groove's top edge (none: empty).
  const QList<int>& Ticks() const { return ticks_; }
  void SetTicks(const QList<int>& values);

  QColor SelectionColor() const { return selectionColor_; }
  void SetSelectionColor(const QColor& color);

 signals:
  void Released();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int selStart_ = 0;
  int selEnd_ = 0;
  bool sliderVisible_ = true;
  int markA_ = -1;
  int markB_ = -1;
  QList<int> ticks_;
  QColor selectionColor_;
};

}  // namespace kst
