/*
 * Draws the time stamp and the icon into a picture in place: a QImage wraps the bitmap's own
 * memory, so the painter's output needs no copying back.
 */
#include "app/frame_stamp.h"

#include <QFont>
#include <QFontInfo>
#include <QPainter>

namespace kst {

void StampFrame(TBitmap& bitmap, std::int64_t pts, const QImage& icon) {
  if (bitmap.Empty()) return;
  // Paints straight into the bitmap's pixels.
  QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888);
  QPainter painter(&image);
  QFont font("Tahoma");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(12);
  font.setBold(true);
  font.setUnderline(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // The cast matches %lld, as the type behind int64_t differs between platforms.
  const QString text = QString::asprintf("KST - Time Stamp: %lld", static_cast<long long>(pts));
  // Text placed by its top-left corner, like a canvas text-out.
  painter.drawText(QRect(10, 10, bitmap.Width(), bitmap.Height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   text);
  // On a 640x480 picture a 32x32 icon starts at 598,438, ten pixels from both edges.
  if (!icon.isNull())
    painter.drawImage(bitmap.Width() - icon.width() - 10, bitmap.Height() - icon.height() - 10, icon);
}

}  // namespace kst
