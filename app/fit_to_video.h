// Fitting the window to the video at a zoom factor.
//
// At 100 % one video pixel covers one device pixel of the screen, also on a
// scaled screen: the video panel becomes W' x H' device pixels (W' = W *
// zoom / 100, integer division, likewise H'), W' / ratio x H' / ratio in
// Qt's logical pixels. The window keeps the distances of the panel to its
// client edges and its frame, and is centred on the screen's available area.
// A window that would not fit that area is made smaller, the panel keeping
// the video's shape, so the controls never fall off the screen.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace kst {

struct TWindowFit {
  QSize Client;     // client area of the window (logical pixels)
  QPoint FramePos;  // top-left corner of the window frame
};

// Zoom in percent (50, 100, 200). DevicePixelRatio: device pixels per
// logical pixel of the window's screen. PanelMargin: client size minus panel
// size. Frame: the window frame around the client area (zero without a
// window manager). Available: the screen's area for windows (logical pixels).
TWindowFit FitToVideo(int frameWidth, int frameHeight, int zoomPercent, double devicePixelRatio, QSize panelMargin,
                      QMargins frame, QRect available);

}  // namespace kst
