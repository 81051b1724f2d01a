// TfrmPlayer: the playlist: the Playlist menu and its keys, the panel, what
// plays after a file ends, and the list kept between runs. What follows the
// entry playing is queued in the component (QueueNext) and plays on from its
// end with no gap; its result comes as an open's would, and the window moves
// on to it there.
//   N / P, the media keys   next / previous entry
//   Ctrl+L                  show / hide the playlist panel
#include <QAction>
#include <QCheckBox>
#include <QActionGroup>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/command_line.h"
#include "app/desktop_link.h"
#include "app/player_form.h"
#include "app/player_settings.h"
#include "app/playlist_panel.h"
#include "app/status_line.h"
#include "playlist/list_files.h"
#include "playlist/playlist.h"
#include "playlist/playlist_inputs.h"

namespace kst {

namespace {

// The engine's reason when the user stopped an open under way: nothing is skipped then.
constexpr const char* kOpenCancelled = "Opening cancelled.";

QString EntryName(const TPlaylistEntry& entry) { return FileNameFromBytes(QByteArray::fromStdString(entry.Path)); }

}  // namespace

void TfrmPlayer::CreatePlaylistControls() {
  const auto item = [this](const char* name, const QString& caption, QList<QKeySequence> keys,
                           std::function<void()> action) {
    QAction* a = mnuPlaylist->addAction(caption);
    a->setObjectName(name);
    if (!keys.isEmpty()) {
      a->setShortcuts(keys);
      a->setShortcutContext(Qt::WindowShortcut);
      addAction(a);
    }
    connect(a, &QAction::triggered, this, std::move(action));
    return a;
  };
  mnuPlaylist = new QMenu("Playlist", this);
  mnuPlaylist->setObjectName("mnuPlaylist");
  mnuPlaylist->menuAction()->setObjectName("Playlist1");
  PopupMenu1->addMenu(mnuPlaylist);
  ShowPlaylist1 = item("ShowPlaylist1", "Show playlist", {QKeySequence(Qt::CTRL | Qt::Key_L)},
                       [this] { ShowPlaylistPanel(ShowPlaylist1->isChecked()); });
  ShowPlaylist1->setCheckable(true);
  mnuPlaylist->addSeparator();
  NextEntry1 = item("NextEntry1", "Next", {Qt::Key_N, Qt::Key_MediaNext}, [this] { PlayNextEntry(); });
  PreviousEntry1 =
      item("PreviousEntry1", "Previous", {Qt::Key_P, Qt::Key_MediaPrevious}, [this] { PlayPreviousEntry(); });
  mnuPlaylist->addSeparator();
  auto* loops = new QActionGroup(this);
  const auto loopItem = [&](const char* name, const QString& caption, TPlaylistLoop loop) {
    QAction* a = item(name, caption, {}, [this, loop] { SetPlaylistLoop(static_cast<int>(loop)); });
    a->setCheckable(true);
    loops->addAction(a);
    return a;
  };
  LoopNone1 = loopItem("LoopNone1", "No loop", TPlaylistLoop::None);
  LoopList1 = loopItem("LoopList1", "Loop the list", TPlaylistLoop::List);
  LoopFile1 = loopItem("LoopFile1", "Loop the file", TPlaylistLoop::File);
  LoopNone1->setChecked(true);

  PlaylistPanel = new TPlaylistPanel(this);
  PlaylistPanel->OnPlay = [this](int index) { PlayEntry(index); };
  PlaylistPanel->OnRemove = [this](int index) {
    FPlaylist.Remove(index);
    PlaylistChanged();
    QueueNextEntry();
  };
  PlaylistPanel->OnMove = [this](int from, int to) {
    FPlaylist.Move(from, to);
    // Redrawn after the drop has finished with the view's rows.
    QMetaObject::invokeMethod(this, [this] {
      PlaylistChanged();
      QueueNextEntry();
    }, Qt::QueuedConnection);
  };
  PlaylistPanel->OnVisibleChanged = [this](bool visible) { ShowPlaylist1->setChecked(visible); };

  // The list of the last run, as it was left; the command line's files replace it.
  TListFile kept;
  std::string error;
  if (QFileInfo::exists(PlaylistFileName()) &&
      ReadPlaylistFile(FileNameBytes(PlaylistFileName()).toStdString(), kept, error))
    FPlaylist.Assign(std::move(kept.Entries), kept.Current);
  PlaylistPanel->Show(FPlaylist);
  // As one file named on the command line: played once the window has started.
  if (!FStartInputs.isEmpty())
    QTimer::singleShot(Timer1->interval(), this, [this, inputs = std::exchange(FStartInputs, {})] { PlayInputs(inputs); });
}

QString TfrmPlayer::PlaylistFileName() const {
  return QFileInfo(FSettings->FileName()).absolutePath() + "/playlist.m3u8";
}

void TfrmPlayer::PlayInputs(const QStringList& inputs) {
  std::vector<std::string> names;
  for (const QString& input : inputs) names.push_back(FileNameBytes(input).toStdString());
  TExpandedInputs expanded = ExpandInputs(names);
  // Told as a failed open is: in the log, the last one on the status line.
  for (const std::string& problem : expanded.Problems) {
    const QString text = FileNameFromBytes(QByteArray::fromStdString(problem));
    AppendLog(text);
    StatusLine->Say(text);
  }
  if (expanded.Entries.empty()) return;
  FPlaylist.Assign(std::move(expanded.Entries), TPlaylist::kNone);
  FFailedInARow = 0;
  PlayEntry(0);
}

void TfrmPlayer::PlayEntry(int index) {
  if (index < 0 || index >= FPlaylist.Count()) return;
  FFailedInARow = 0;
  FEntryStep = 1;
  OpenEntryFrom(index);
}

int TfrmPlayer::EntryPast() const {
  return FEntryStep < 0 ? FPlaylist.PreviousIndex() : FPlaylist.NextIndex(false);
}

bool TfrmPlayer::OpenEntryFrom(int index) {
  for (int tried = 0; index != TPlaylist::kNone && tried < FPlaylist.Count(); ++tried) {
    FPlaylist.SetCurrent(index);
    PlaylistChanged();
    FLastFile = EntryName(FPlaylist.Entry(index));
    FEntryOpening = true;
    // As the command line's file opens: its --subtitles and --sub hold for the first entry.
    Timer1Timer();
    // Begun, or already over (its result served within the call).
    if (FPendingOpen || !FEntryOpening) return true;
    // It could not begin (told as a failed open): the libraries are missing
    // for every entry alike, any other reason is the entry's own.
    FEntryOpening = false;
    if (!FFPlayer->LibrariesLoaded()) return false;
    index = EntryPast();
  }
  return false;
}

bool TfrmPlayer::AdvanceAfterEnd() {
  if (!FPlayingEntry || FAdvanceDue) return FAdvanceDue;
  const int next = FPlaylist.NextIndex(true);
  if (next == TPlaylist::kNone) return false;
  // Opened once the end's report is over, not from inside its handler.
  FAdvanceDue = true;
  QMetaObject::invokeMethod(
      this,
      [this, next] {
        FAdvanceDue = false;
        FFailedInARow = 0;
        FEntryStep = 1;
        if (next < FPlaylist.Count()) OpenEntryFrom(next);
      },
      Qt::QueuedConnection);
  return true;
}

void TfrmPlayer::QueueNextEntry() {
  // The switch to the queued entry (or its failure) is under way: its result
  // queues again.
  if (FQueuedEntry != TPlaylist::kNone && FFPlayer->QueuedNext().empty()) return;
  int next = TPlaylist::kNone;
  if (FPlayingEntry && !FPendingOpen && !FAdvanceDue && FFPlayer->Opened()) next = FPlaylist.NextIndex(true);
  // One that starts where it was left is opened the usual way, to seek there.
  if (next != TPlaylist::kNone && HasResumePosition(EntryName(FPlaylist.Entry(next)))) next = TPlaylist::kNone;
  if (next == TPlaylist::kNone) {
    if (std::exchange(FQueuedEntry, TPlaylist::kNone) != TPlaylist::kNone) FFPlayer->QueueNext("");
    return;
  }
  const std::string file = FileNameBytes(EntryName(FPlaylist.Entry(next))).toStdString();
  // The same file queued already (the list moved around it) is kept.
  if (FQueuedEntry != TPlaylist::kNone && FFPlayer->QueuedNext() == file) {
    FQueuedEntry = next;
    return;
  }
  FQueuedEntry = TPlaylist::kNone;
  // Read for the next file as an open reads them.
  FFPlayer->DisableAudio = chkDisableAudio->isChecked();
  FFPlayer->DisableVideo = chkDisableVideo->isChecked();
  FFPlayer->DisableDisplay = chkDisableDisplay->isChecked();
  FQueuedLogBlocks = mmoLog->blockCount();
  if (FFPlayer->QueueNext(file)) FQueuedEntry = next;
}

bool TfrmPlayer::TakeQueuedEntry() {
  const int index = std::exchange(FQueuedEntry, TPlaylist::kNone);
  if (index == TPlaylist::kNone || index >= FPlaylist.Count()) return false;
  FPlaylist.SetCurrent(index);
  PlaylistChanged();
  FLastFile = EntryName(FPlaylist.Entry(index));
  FEntryOpening = true;
  FEntryStep = 1;
  FPendingOpen = TPendingOpen{FLastFile, FQueuedLogBlocks, {}};
  return true;
}

void TfrmPlayer::PlaylistOpenResult(bool opened, const QString& fileName) {
  // The current entry opened again ("Play" after the list ended) is the entry still.
  const bool again = FPlaylist.Current() != TPlaylist::kNone && EntryName(FPlaylist.Entry(FPlaylist.Current())) == fileName;
  const bool entry = std::exchange(FEntryOpening, false) || again;
  FPlayingEntry = opened && entry;
  if (opened) {
    FFailedInARow = 0;
    // A file opened from outside the list is not one of its entries.
    if (!entry && FPlaylist.Current() != TPlaylist::kNone) {
      FPlaylist.SetCurrent(TPlaylist::kNone);
      PlaylistChanged();
    }
    QueueNextEntry();
    return;
  }
  if (!entry || FFPlayer->LastError() == kOpenCancelled) return;
  // Each entry is tried once: a list of files that all fail ends.
  const int next = ++FFailedInARow >= FPlaylist.Count() ? TPlaylist::kNone : EntryPast();
  if (next == TPlaylist::kNone) {
    // The list ends here. A queued entry that failed left the one before it
    // open at its end, not playing: "Play" opens the last file, as after any
    // failed open.
    if (FFPlayer->Opened()) btnPause->setText("Play");
    return;
  }
  // Not from inside the result's handler.
  QMetaObject::invokeMethod(this, [this, next] {
    if (next < FPlaylist.Count()) OpenEntryFrom(next);
  }, Qt::QueuedConnection);
}

bool TfrmPlayer::PlayNextEntry() {
  const int next = FPlaylist.NextIndex(false);
  if (next == TPlaylist::kNone) return false;
  PlayEntry(next);
  return true;
}

bool TfrmPlayer::PlayPreviousEntry() {
  const int previous = FPlaylist.PreviousIndex();
  if (previous == TPlaylist::kNone) return false;
  FFailedInARow = 0;
  // An entry that cannot be opened is passed going back, too.
  FEntryStep = -1;
  OpenEntryFrom(previous);
  return true;
}

void TfrmPlayer::SetPlaylistLoop(int loop) {
  FPlaylist.SetLoop(static_cast<TPlaylistLoop>(loop));
  LoopNone1->setChecked(loop == static_cast<int>(TPlaylistLoop::None));
  LoopList1->setChecked(loop == static_cast<int>(TPlaylistLoop::List));
  LoopFile1->setChecked(loop == static_cast<int>(TPlaylistLoop::File));
  QueueNextEntry();
  if (FDesktop) FDesktop->StateChanged();
}

void TfrmPlayer::ShowPlaylistPanel(bool show) {
  if (show && !PlaylistPanel->isVisible()) {
    // Beside the window, on its right, the first time it shows.
    if (!PlaylistPanel->property("placed").toBool()) {
      PlaylistPanel->move(frameGeometry().topRight() + QPoint(4, 0));
      PlaylistPanel->setProperty("placed", true);
    }
    PlaylistPanel->show();
  } else if (!show) {
    PlaylistPanel->hide();
  }
  ShowPlaylist1->setChecked(PlaylistPanel->isVisible());
}

void TfrmPlayer::PlaylistChanged() {
  PlaylistPanel->Show(FPlaylist);
  std::string error;
  if (!SavePlaylistFile(FileNameBytes(PlaylistFileName()).toStdString(), FPlaylist.Entries(), FPlaylist.Current(),
                        error))
    AppendLog(FileNameFromBytes(QByteArray::fromStdString(error)));
  if (FDesktop) FDesktop->StateChanged();
}

}  // namespace kst
