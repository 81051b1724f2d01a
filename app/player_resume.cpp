// TfrmPlayer: the track menus, and files that start where they were left.
//
// Every open goes through OpenIntoPanel and ends in FFPlayerOpenResult: the
// file playing is left there (its position kept) and the new one resumed
// there, whatever opened it (the Open button, a recent file, a drop, the
// command line, "Play" after Stop). Stop and closing the window leave the
// file too; playing to the end forgets it.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QMenu>
#include <chrono>
#include <utility>

#include "app/command_line.h"
#include "app/on_screen_note.h"
#include "app/player_form.h"
#include "app/player_settings.h"
#include "app/resume_store.h"
#include "app/track_menus.h"

namespace kst {

namespace {

// The file's key: its absolute path as bytes; an address as it was given.
QByteArray ResumeKey(const QString& fileName) {
  if (fileName.contains("://")) return fileName.toUtf8();
  return FileNameBytes(QFileInfo(fileName).absoluteFilePath());
}

}  // namespace

void TfrmPlayer::CreateTrackAndResumeControls() {
  PopupMenu1->addSeparator();
  FTrackMenus = std::make_unique<TTrackMenus>(PopupMenu1, *FFPlayer);
  // The advanced row's lists show a switch made in the menus.
  FTrackMenus->OnSwitched = [this] {
    cboAudio->setCurrentIndex(cboAudio->findText(QString::asprintf("Audio#%d", FFPlayer->AudioStreamIndex())));
    const QString open = QString::asprintf("Subtitle#%d", FFPlayer->SubtitleStreamIndex());
    int item = cboSubtitle->findText(open);
    if (item < 0) item = cboSubtitle->findText(open + " ", Qt::MatchStartsWith);
    if (item >= 0) cboSubtitle->setCurrentIndex(item);
  };

  PopupMenu1->addSeparator();
  FResume = std::make_unique<TResumeStore>(FSettings->Folder() + "/resume-positions");
  StartOver1 = PopupMenu1->addAction("Start Over");
  StartOver1->setObjectName("StartOver1");
  StartOver1->setShortcut(Qt::Key_Home);
  StartOver1->setShortcutContext(Qt::WindowShortcut);
  addAction(StartOver1);
  connect(StartOver1, &QAction::triggered, this, [this] { StartOver(); });
  Resume1 = PopupMenu1->addAction("Resume Where Left Off");
  Resume1->setObjectName("Resume1");
  Resume1->setCheckable(true);
  Resume1->setChecked(FSettings->Resume());
  connect(Resume1, &QAction::toggled, this, [this](bool on) { FSettings->SetResume(on); });
}

void TfrmPlayer::LeavePlayingFile() {
  const QByteArray file = std::exchange(FPlayingFile, QByteArray());
  if (file.isEmpty() || !FSettings->Resume()) return;
  // A seek asked for a moment ago and not yet on screen (the resume's own, a
  // key's) is where the user is; an older one never came.
  const bool seeking =
      FSeekTarget != kst::kNoValue && std::chrono::steady_clock::now() - FSeekAskedAt < std::chrono::seconds(2);
  const std::int64_t at = seeking ? FSeekTarget : FPosition;
  if (!FResume->Leave(file, at, FDuration)) AppendLog(FResume->LastError());
}

void TfrmPlayer::ResumePlayingFile(const QString& fileName) {
  FPlayingFile = ResumeKey(fileName);
  FTrackMenus->Refresh();
  if (!FSettings->Resume()) return;
  const std::optional<std::int64_t> at = FResume->Find(FPlayingFile);
  if (!at || (FDuration > 0 && *at >= FDuration)) return;
  FSeekTarget = *at;
  FSeekAskedAt = std::chrono::steady_clock::now();
  FFPlayer->Seek(*at);
  Tell("Resumed at " + ResumeTimeText(*at) + " (" + StartOver1->shortcut().toString(QKeySequence::NativeText) +
       ": start over)");
}

bool TfrmPlayer::HasResumePosition(const QString& fileName) const {
  return FSettings->Resume() && FResume->Find(ResumeKey(fileName)).has_value();
}

void TfrmPlayer::PlayedToTheEnd() {
  if (!FPlayingFile.isEmpty() && !FResume->Forget(FPlayingFile)) AppendLog(FResume->LastError());
}

void TfrmPlayer::StartOver() {
  if (!FFPlayer->Opened()) return;
  if (!FPlayingFile.isEmpty() && !FResume->Forget(FPlayingFile)) AppendLog(FResume->LastError());
  FSeekTarget = 0;
  FSeekAskedAt = std::chrono::steady_clock::now();
  FFPlayer->Seek(0);
  Tell("Started over");
}

}  // namespace kst
