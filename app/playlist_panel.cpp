/*
 * Draws the playlist as rows and turns what the user does to a row into callbacks carrying row
 * numbers. The panel never changes the playlist itself: the window does so in the callback, then
 * calls Show, which rebuilds the rows. Row numbers match playlist indexes only if Show follows
 * every change of the list.
 */
#include "app/playlist_panel.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QKeyEvent>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/command_line.h"

namespace kst {

TPlaylistPanel::TPlaylistPanel(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setObjectName("PlaylistPanel");
  setWindowTitle("Playlist");
  resize(260, 320);
  list_ = new QListWidget(this);
  list_->setObjectName("lstPlaylist");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);

  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (OnPlay) OnPlay(list_->row(item));
  });
  // A drag within the list moves one row; the window moves its entry the same way.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
            if (filling_ || !OnMove) return;
            // Qt gives the row to insert before, counted with the dragged row still in place. Row
            // 1 dropped below row 3 arrives as 4 and ends at 3; moving up needs no correction.
            const int to = row > start ? row - 1 : row;
            if (to != start) OnMove(start, to);
          });
}

void TPlaylistPanel::Show(const TPlaylist& playlist) {
  filling_ = true;
  list_->clear();
  marked_ = playlist.Current();
  for (int i = 0; i < playlist.Count(); ++i) {
    const TPlaylistEntry& entry = playlist.Entry(i);
    // By its bytes: a name that is not UTF-8 shows as the window shows file names.
    const QString name = FileNameFromBytes(QByteArray::fromStdString(DisplayName(entry)));
    auto* item = new QListWidgetItem((i == marked_ ? QString::fromUtf8("\u25B6 ") : QString("   ")) + name, list_);
    item->setToolTip(FileNameFromBytes(QByteArray::fromStdString(entry.Path)));
    if (i == marked_) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
    }
  }
  if (marked_ >= 0) list_->setCurrentRow(marked_);
  filling_ = false;
}

void TPlaylistPanel::keyPressEvent(QKeyEvent* event) {
  // The list view leaves Delete unhandled, so it reaches the panel as its parent.
  if (event->key() == Qt::Key_Delete && list_->currentRow() >= 0) {
    if (OnRemove) OnRemove(list_->currentRow());
    return;
  }
  QWidget::keyPressEvent(event);
}

void TPlaylistPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (OnVisibleChanged) OnVisibleChanged(true);
}

void TPlaylistPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Also runs when the panel is closed from its own title bar, so the owner can keep its menu item
  // in step.
  if (OnVisibleChanged) OnVisibleChanged(false);
}

}  // namespace kst
