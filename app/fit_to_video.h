// Fitting the window to the video at a zoom factor.
//
// The video panel becomes exactly W' x H' (W' = W * zoom / 100, integer
// division, likewise H'); the window keeps the distances of the panel to its
// client edges and its frame, and is centred on the screen.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace kst {

struct TWindowFit {
  QSize Client;     // client area of the window
  QPoint FramePos;  // top-left corner of the window frame
};

// Zoom in percent (50, 100, 200). PanelMargin: client size minus panel size.
// Frame: the window frame around the client area (zero without a window
// manager). Screen: the primary screen's geometry.
TWindowFit FitToVideo(int frameWidth, int frameHeight, int zoomPercent, QSize panelMargin, QMargins frame,
                      QRect screen);

}  // namespace kst
