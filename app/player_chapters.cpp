// TfrmPlayer: the Chapters menu, the chapter ticks on the seek bar and the
// chapter keys (the menu items' own shortcuts, in the window):
//   PgDown / PgUp   next / previous chapter (back within 2 s of a chapter's
//                   start goes to the one before, later to its own start)
// A chapter item is a precise seek to the chapter's start; the chapter
// playing is checked.
#include <QAction>
#include <QMenu>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "app/on_screen_note.h"
#include "app/player_form.h"
#include "app/player_texts.h"
#include "app/track_bar.h"

namespace kst {

namespace {

// "Title" or "Chapter N" for one without a title.
QString ChapterName(const TChapter& chapter) {
  return chapter.Title.empty() ? QString("Chapter %1").arg(chapter.Index + 1) : QString::fromStdString(chapter.Title);
}

// Menu text: "00:01:30  Title"; an "&" of the title is shown, not taken as a mnemonic.
QString ChapterCaption(const TChapter& chapter) {
  return TimeText(chapter.StartUs / 1000000) + "  " + ChapterName(chapter).replace("&", "&&");
}

}  // namespace

void TfrmPlayer::CreateChapterControls() {
  mnuChapters = new QMenu("Chapters", this);
  mnuChapters->setObjectName("mnuChapters");
  mnuChapters->menuAction()->setObjectName("Chapters1");
  PopupMenu1->addMenu(mnuChapters);
  const auto keyItem = [this](const char* name, const QString& caption, const QKeySequence& key,
                              std::function<void()> action) {
    QAction* a = mnuChapters->addAction(caption);
    a->setObjectName(name);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    connect(a, &QAction::triggered, this, std::move(action));
    return a;
  };
  NextChapter1 = keyItem("NextChapter1", "Next chapter", QKeySequence(Qt::Key_PageDown), [this] { StepChapter(true); });
  PreviousChapter1 =
      keyItem("PreviousChapter1", "Previous chapter", QKeySequence(Qt::Key_PageUp), [this] { StepChapter(false); });
  mnuChapters->addSeparator();
  // The check follows playback while the menu is open, and is right when it opens.
  connect(mnuChapters, &QMenu::aboutToShow, this, [this] { UpdateChapterTick(); });
  ShowChapters();
}

void TfrmPlayer::ShowChapters() {
  for (QAction* item : ChapterItems) {
    mnuChapters->removeAction(item);
    item->deleteLater();
  }
  ChapterItems.clear();
  const std::vector<TChapter> chapters = FFPlayer->Chapters();
  QList<int> ticks;
  for (const TChapter& chapter : chapters) {
    // Checked by hand (UpdateChapterTick): before the first chapter none is.
    QAction* item = mnuChapters->addAction(ChapterCaption(chapter));
    item->setObjectName(QString("Chapter%1").arg(chapter.Index + 1));
    item->setCheckable(true);
    const int index = chapter.Index;
    connect(item, &QAction::triggered, this, [this, index] { GoToChapter(index); });
    ChapterItems << item;
    if (FDuration > 0 && TrackBar1->maximum() > 0 && chapter.StartUs > 0)
      ticks << static_cast<int>(TrackBar1->maximum() * std::min(chapter.StartUs, FDuration) / FDuration);
  }
  TrackBar1->SetTicks(ticks);
  NextChapter1->setEnabled(!chapters.empty());
  PreviousChapter1->setEnabled(!chapters.empty());
  mnuChapters->menuAction()->setEnabled(!chapters.empty());
  UpdateChapterTick();
}

void TfrmPlayer::UpdateChapterTick() {
  if (ChapterItems.isEmpty()) return;
  const int current = FFPlayer->CurrentChapter();
  for (int i = 0; i < ChapterItems.size(); ++i) {
    QAction* item = ChapterItems[i];
    if (item->isChecked() != (i == current)) item->setChecked(i == current);
  }
}

void TfrmPlayer::GoToChapter(int index) {
  if (FFPlayer->SeekChapter(index)) ChapterReached(index);
}

void TfrmPlayer::StepChapter(bool forward) {
  const int index = forward ? FFPlayer->NextChapter() : FFPlayer->PreviousChapter();
  if (index >= 0)
    ChapterReached(index);
  else if (FFPlayer->Opened() && !ChapterItems.isEmpty())
    Tell(forward ? "No next chapter" : "No previous chapter");
}

void TfrmPlayer::ChapterReached(int index) {
  const std::vector<TChapter> chapters = FFPlayer->Chapters();
  if (index < 0 || index >= static_cast<int>(chapters.size())) return;
  const TChapter& chapter = chapters[static_cast<std::size_t>(index)];
  // A seek key pressed next counts from the chapter, not from the picture
  // still on screen.
  FSeekTarget = chapter.StartUs;
  FSeekAskedAt = std::chrono::steady_clock::now();
  for (int i = 0; i < ChapterItems.size(); ++i) ChapterItems[i]->setChecked(i == index);
  Tell(QString("Chapter %1/%2: ").arg(index + 1).arg(chapters.size()) + ChapterName(chapter));
}

}  // namespace kst
