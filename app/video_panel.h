// TVideoPanel: Panel1, the host window of the video. Its native X11 window is
// handed to the engine, which draws into it with SDL; Qt never paints it.
// SDL sees no events of a window it did not create, so the panel forwards its
// resizes (in device pixels, the X window's own size) and exposes to the
// component, and keeps the mouse for itself (focus on click, the zoom menu on
// a right click, full screen on a double click).
#pragma once

#include <QColor>
#include <QRect>
#include <QMenu>
#include <QWidget>
#include <functional>
#include <utility>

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
  // What a double click with the left button does (full screen).
  void SetOnDoubleClick(std::function<void()> action) { onDoubleClick_ = std::move(action); }

  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ApplyBackground();
  // Tells the component the panel's size in device pixels.
  void ForwardSize();
  // Puts the panel back where the window's layout placed it.
  void KeepLaidOut();

  TCustomPlayer* player_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  std::function<void()> onDoubleClick_;
  QRect laidOut_;  // where the window's layout placed the panel last
  QColor color_ = Qt::black;
};

}  // namespace kst
