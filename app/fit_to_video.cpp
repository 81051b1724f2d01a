/*
 * Computes the window's client size and frame position for a video at a given zoom, without
 * touching a window. Sizes go from video pixels to device pixels to logical pixels, then shrink if
 * the screen lacks room, and only then gain the margins and the frame.
 */
#include "app/fit_to_video.h"

#include <algorithm>

namespace kst {

TWindowFit FitToVideo(int frameWidth, int frameHeight, int zoomPercent, double devicePixelRatio, QSize panelMargin,
                      QMargins frame, QRect available) {
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  const long long deviceWidth = static_cast<long long>(frameWidth) * zoomPercent / 100;
  const long long deviceHeight = static_cast<long long>(frameHeight) * zoomPercent / 100;
  int w = static_cast<int>(static_cast<double>(deviceWidth) / ratio);
  int h = static_cast<int>(static_cast<double>(deviceHeight) / ratio);

  // The largest panel the available area holds with the window around it.
  const int maxWidth = available.width() - frame.left() - frame.right() - panelMargin.width();
  const int maxHeight = available.height() - frame.top() - frame.bottom() - panelMargin.height();
  // With no room left at all, or an empty picture, the size stays as it is, which also rules out a
  // division by zero below.
  if (maxWidth > 0 && maxHeight > 0 && w > 0 && h > 0 && (w > maxWidth || h > maxHeight)) {
    // In integers: the side that runs out first takes its whole room.
    if (static_cast<long long>(maxWidth) * h <= static_cast<long long>(maxHeight) * w) {
      // A 1920x1080 panel with room for 1600x1000 runs out of width first and becomes 1600x900.
      h = std::max(1, static_cast<int>(static_cast<long long>(h) * maxWidth / w));
      w = maxWidth;
    } else {
      w = std::max(1, static_cast<int>(static_cast<long long>(w) * maxHeight / h));
      h = maxHeight;
    }
  }

  TWindowFit fit;
  fit.Client = QSize(w + panelMargin.width(), h + panelMargin.height());
  const int outerWidth = fit.Client.width() + frame.left() + frame.right();
  const int outerHeight = fit.Client.height() + frame.top() + frame.bottom();
  // The frame is centred, not the client area, and the area's own origin is added because it need
  // not be 0,0.
  fit.FramePos = QPoint(available.x() + (available.width() - outerWidth) / 2,
                        available.y() + (available.height() - outerHeight) / 2);
  return fit;
}

}  // namespace kst
