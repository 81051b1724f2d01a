#include "app/status_line.h"

#include <QFontMetrics>

namespace kst {

TStatusLine::TStatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName("StatusLine");
  setIndent(4);
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Opaque (its colour comes from the style sheet): the designed "Disable
  // Display" box lies one pixel below the controls' area, which is this row
  // while it shows.
  setAutoFillBackground(true);
  hide();
}

void TStatusLine::Say(const QString& text) {
  const bool wasShown = !this->text().isEmpty();
  // A long reason stays on one line; the whole of it is in the tool tip.
  setText(text);
  setToolTip(text);
  const bool shown = !text.isEmpty();
  setVisible(shown);
  if (shown) raise();
  if (shown != wasShown && OnRowChanged) OnRowChanged();
}

int TStatusLine::RowHeight() const { return text().isEmpty() ? 0 : QFontMetrics(font()).height() + 4; }

}  // namespace kst
