// TVideoPanel: Panel1, the host window of the video. Its native X11 window is
// handed to the engine, which draws into it with SDL; Qt never paints it.
// SDL sees no events of a window it did not create, so the panel forwards its
// resizes and exposes to the component, and keeps the mouse for itself
// (focus on click, the zoom menu on a right click).
#pragma once

#include <QColor>
#include <QMenu>
#include <QWidget>

namespace kst {

class TCustomPlayer;

class TVideoPanel : public QWidget {
 public:
  explicit TVideoPanel(QWidget* parent);

  // The component that draws here; null to forward nothing.
  void SetPlayer(TCustomPlayer* player) { player_ = player; }
  // The panel's colour, shown while nothing plays.
  void SetColor(const QColor& color);
  QColor Color() const { return color_; }
  // Paints the window in its colour at once (SDL leaves its last picture
  // behind when playback stops).
  void Clear();

  // The menu a right click shows (the zoom menu).
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }

  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ApplyBackground();

  TCustomPlayer* player_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  QColor color_ = Qt::black;
};

}  // namespace kst
