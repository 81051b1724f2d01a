// TPlaylistPanel: the window's playlist, a tool window beside it that the
// Playlist menu (and its key) shows and hides. It lists the entries with the
// current one marked; a double click (or Enter) plays an entry, Delete
// removes the selected one, and an entry dragged to another place moves
// there. It only shows the list and tells what the user did: the window
// changes the list and calls Show again. User-interface thread only.
#pragma once

#include <functional>

#include <QWidget>

#include "playlist/playlist.h"

class QListWidget;

namespace kst {

class TPlaylistPanel : public QWidget {
 public:
  explicit TPlaylistPanel(QWidget* owner);

  // Fills the list from Playlist, the current entry marked and selected.
  void Show(const TPlaylist& playlist);
  QListWidget* List() const { return list_; }
  // The index of the row marked as playing; -1: none.
  int MarkedRow() const { return marked_; }

  std::function<void(int index)> OnPlay;
  std::function<void(int index)> OnRemove;
  std::function<void(int from, int to)> OnMove;
  // The panel was hidden or shown by the user or the window manager.
  std::function<void(bool visible)> OnVisibleChanged;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QListWidget* list_ = nullptr;
  int marked_ = -1;
  bool filling_ = false;
};

}  // namespace kst
