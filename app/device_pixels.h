// Sizes in the screen's device pixels. Qt lays widgets out in logical
// pixels; on a scaled screen (QT_SCALE_FACTOR, a HiDPI laptop at 200 %) one
// logical pixel covers several device pixels. SDL draws into the panel's X
// window in device pixels, so every size that reaches the engine, and every
// size derived from the video's own pixels, goes through here.
#pragma once

#include <QSize>

class QWidget;

namespace kst {

// The widget's size on the screen, as its native window has it.
QSize DeviceSize(const QWidget& widget);

}  // namespace kst
