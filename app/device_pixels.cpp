#include "app/device_pixels.h"

#include <QWidget>

namespace kst {

// Qt scales a native window's size by the ratio and rounds each side: the
// same rounding here gives the X window's size exactly.
QSize DeviceSize(const QWidget& widget) {
  const qreal ratio = widget.devicePixelRatioF();
  return QSize(qRound(widget.width() * ratio), qRound(widget.height() * ratio));
}

}  // namespace kst
