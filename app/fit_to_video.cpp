#include "app/fit_to_video.h"

namespace kst {

TWindowFit FitToVideo(int frameWidth, int frameHeight, int zoomPercent, QSize panelMargin, QMargins frame,
                      QRect screen) {
  const int w = static_cast<int>(static_cast<long long>(frameWidth) * zoomPercent / 100);
  const int h = static_cast<int>(static_cast<long long>(frameHeight) * zoomPercent / 100);
  TWindowFit fit;
  fit.Client = QSize(w + panelMargin.width(), h + panelMargin.height());
  const int outerWidth = fit.Client.width() + frame.left() + frame.right();
  const int outerHeight = fit.Client.height() + frame.top() + frame.bottom();
  fit.FramePos = QPoint(screen.x() + (screen.width() - outerWidth) / 2, screen.y() + (screen.height() - outerHeight) / 2);
  return fit;
}

}  // namespace kst
