// TFullScreen: the player window's true full screen.
//
// Entering asks the window manager for the full-screen state (the window
// without frame over the whole screen); the video panel then fills the
// window edge to edge and the other controls hide. While the mouse moves
// near the bottom edge the controls come back (the panel gives them the
// room they had below it); after 2 s without a move they hide again, and
// the pointer hides over the picture.
// Leaving restores the controls, and the window manager the window's
// geometry from before. Under Wayland the window keeps its size itself: a
// compositor that answers the leave with a size it kept from earlier (weston
// does so when the window had resized just before entering) is corrected,
// for a short while after leaving, to the size the window had before.
//
// The window's own layout runs first on every resize; Arrange then corrects
// it for full screen. Everything here runs on the user-interface thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QTimer>

class QWidget;

namespace kst {

class TFullScreen : public QObject {
 public:
  // Window: the top-level window; Panel: its video panel, a direct child.
  TFullScreen(QWidget* window, QWidget* panel);

  bool Active() const;
  void Enter();
  void Leave();
  // The size the window takes once out of full screen, where the window
  // chose a new one while leaving (zooming to a video size); without it, the
  // size from before entering.
  void KeepSize(QSize size);

  // After the window laid out its controls, on every resize and change of
  // its state (also one made by the window manager).
  void Arrange();

  // How long the mouse stays still before the controls and pointer hide.
  static constexpr int kIdleMs = 2000;
  // How long after leaving a size given by the compositor is corrected.
  static constexpr int kSettleMs = 2000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Begin();
  void End();
  void ShowControls(bool shown);
  void PlacePanel();
  void MouseMoved(QPointF globalPos);
  void Idle();
  void RestoreSize();
  // Top of the controls band: the highest control below the panel.
  int BandTop() const;

  QWidget* window_;
  QWidget* panel_;
  QTimer idle_;
  QTimer settle_;       // runs while a size after leaving is corrected
  QSize normalSize_;    // the window's size out of full screen
  bool onWayland_ = false;  // the window's size after leaving is ours to keep
  bool arranged_ = false;  // the layout is the full-screen one
  bool controlsShown_ = false;
  QList<QPointer<QWidget>> controls_;  // what full screen hides
  int bandHeight_ = 0;  // height of the controls band at the bottom
};

}  // namespace kst
