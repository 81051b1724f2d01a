// TVideoPanel: Panel1, where the video shows. It works one of two ways,
// chosen when it is made (the component reads it at Open):
//
// voHost (the default): the component hands its pictures over and the panel
// draws them itself, through OpenGL where the platform has it and with
// QPainter where not (video_view.h). No native window: it runs on any Qt
// platform, Wayland's included.
//
// voSdl: the panel's native X11 window is handed to the engine, which draws
// into it with SDL; Qt never paints it. SDL sees no events of a window it
// did not create, so the panel forwards its exposes to the component. X11
// only.
//
// Either way the panel forwards its size in device pixels to the component
// (the surface a waveform is drawn at) and keeps the mouse for itself (focus
// on click, the zoom menu on a right click, full screen on a double click).
#pragma once

#include <QColor>
#include <QRect>
#include <QMenu>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "kestrune/video_frame.h"

namespace kst {

class IVideoView;
class TCustomPlayer;
class TFrameSlot;

class TVideoPanel : public QWidget {
 public:
  TVideoPanel(QWidget* parent, TVideoOutput output);
  ~TVideoPanel() override;

  TVideoOutput Output() const { return output_; }
  // The component that draws here; null to forward nothing.
  void SetPlayer(TCustomPlayer* player) { player_ = player; }
  // The panel's colour, shown around the picture and while nothing plays.
  void SetColor(const QColor& color);
  QColor Color() const { return color_; }
  // Shows the panel's colour alone at once: the last picture goes (SDL
  // leaves it behind when playback stops; a host-drawn panel lets it go).
  void Clear();

  // voHost: the picture to show from now on. Any thread (the component's
  // play thread calls it); the panel repaints on its own thread.
  void ShowFrame(const TVideoFramePtr& frame);
  // voHost: the picture the panel shows (null: none). Any thread.
  TVideoFramePtr ShownFrame() const;
  // voHost: whether the pictures go through OpenGL (else QPainter).
  bool DrawsWithOpenGL() const;

  // The menu a right click shows (the zoom menu).
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  // What a double click with the left button does (full screen).
  void SetOnDoubleClick(std::function<void()> action) { onDoubleClick_ = std::move(action); }

  QPaintEngine* paintEngine() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool Hosted() const { return output_ == voHost; }
  // voHost: a view of the kind the platform allows, over the whole panel.
  void MakeView(bool openGL);
  void ApplyBackground();
  // Tells the component the panel's size in device pixels.
  void ForwardSize();
  // Puts the panel back where the window's layout placed it.
  void KeepLaidOut();

  const TVideoOutput output_;
  TCustomPlayer* player_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  std::function<void()> onDoubleClick_;
  QRect laidOut_;  // where the window's layout placed the panel last
  QColor color_ = Qt::black;
  // voHost: the newest picture, shared with the views that draw it; a
  // repaint asked for and not yet made (one is enough for any number of
  // pictures handed meanwhile).
  std::shared_ptr<TFrameSlot> slot_;
  IVideoView* view_ = nullptr;  // a child widget
  std::atomic<bool> repaintAsked_{false};
};

}  // namespace kst
