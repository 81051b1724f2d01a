// TfrmPlayer: handlers of the window's controls and of the component's events.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/command_line.h"
#include "app/device_pixels.h"
#include "app/fit_to_video.h"
#include "app/frame_stamp.h"
#include "app/desktop_link.h"
#include "app/full_screen.h"
#include "app/player_form.h"
#include "app/player_settings.h"
#include "app/player_texts.h"
#include "app/status_line.h"
#include "app/track_bar.h"
#include "app/video_panel.h"
#include "engine/probe/av_probe.h"
#include "playlist/folder_listing.h"

namespace kst {

namespace {

// Log names of the states, by TPlayState ordinal.
const char* const kStateNames[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};

}  // namespace

// ---- Controls -----------------------------------------------------------------

void TfrmPlayer::btnOpenClick() {
  if (!EnsureLibraries()) return;
  if (const QString folder = FSettings->LastFolder(); !folder.isEmpty()) OpenDialog1->setDirectory(folder);
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  const QStringList files = OpenDialog1->selectedFiles();
  // Several files or a list make the playlist; one file plays alone.
  if (files.size() > 1 || (files.size() == 1 && IsListFileName(FileNameBytes(files[0]).toStdString()))) {
    PlayInputs(files);
    return;
  }
  const QString file = files.value(0);
  if (file.isEmpty()) return;
  OpenIntoPanel(file, [this, file] { FLastFile = file; });
}

void TfrmPlayer::btnPauseClick() {
  // An open under way plays once it is open; "Play" would replace it with
  // the last file.
  if (FFPlayer->Opening()) return;
  // "Play": stopped, or rewound at the end; the file is opened again.
  if (btnPause->text() == "Play")
    Timer1->start();
  else
    FFPlayer->PauseResume();
}

// Also cancels an open under way: its result then comes as a failure.
void TfrmPlayer::btnStopClick() { FFPlayer->Stop(true); }

void TfrmPlayer::btnWebSiteClick() {
  if (FWebAddress.isValid() && !FWebAddress.isEmpty()) QDesktopServices::openUrl(FWebAddress);
}

void TfrmPlayer::TrackBar1Change() {
  if (FUpdating) return;
  // While the user holds the slider, nothing seeks: the release does, once.
  if ((QGuiApplication::mouseButtons() & Qt::LeftButton) || TrackBar1->isSliderDown() || TrackBar12->isSliderDown())
    return;
  if (TrackBar1->maximum() <= 0) return;
  const std::int64_t target = FDuration * TrackBar1->value() / TrackBar1->maximum();
  FFPlayer->Seek(target);
}

void TfrmPlayer::TrackBar2Change() { FFPlayer->SetAudioVolume(TrackBar2->value()); }

void TfrmPlayer::chkMuteClick() { FFPlayer->SetMute(chkMute->isChecked()); }

void TfrmPlayer::chkHookClick() { FFPlayer->SetHook(chkHook->isChecked()); }

void TfrmPlayer::ChangeStream(QComboBox* list, void (TCustomPlayer::*setter)(int)) {
  try {
    if (const std::optional<int> index = StreamItemIndex(list->currentText())) (FFPlayer.get()->*setter)(*index);
  } catch (const EConvertError& e) {
    ShowError(QString::fromStdString(e.what()));
  }
}

void TfrmPlayer::cboVideoChange() { ChangeStream(cboVideo, &TCustomPlayer::SetVideoStreamIndex); }
void TfrmPlayer::cboAudioChange() { ChangeStream(cboAudio, &TCustomPlayer::SetAudioStreamIndex); }
void TfrmPlayer::cboSubtitleChange() { ChangeStream(cboSubtitle, &TCustomPlayer::SetSubtitleStreamIndex); }

void TfrmPlayer::btnCaptureClick() {
  // The component reuses its bitmap: take a copy of the pixels.
  TBitmap& picture = FFPlayer->CurrentPicture();
  if (picture.Width() <= 0 || picture.Height() <= 0) return;
  const QImage copy =
      QImage(picture.Bits(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888).copy();
  const QString file = ChooseCaptureFile();
  if (file.isEmpty()) return;
  // A ".bmp" name gets a bitmap; any other name a JPEG, whatever its extension.
  const bool bitmap = QFileInfo(file).suffix().compare("bmp", Qt::CaseInsensitive) == 0;
  // Written beside the name and renamed into place once whole: a failed
  // write (the folder, a full disk) leaves no partial picture behind and an
  // older file of that name as it was.
  QSaveFile out(file);
  const bool saved = out.open(QIODevice::WriteOnly) && copy.save(&out, bitmap ? "BMP" : "JPEG") && out.commit();
  if (!saved) ShowError(QString("Cannot save the picture to %1: %2").arg(file, out.errorString()));
}

// A checkable menu item flips its own mark when triggered; the window
// decides the marks, so every handler sets them all again.
void TfrmPlayer::N501Click() {
  if (FVideoFrameWidth >= 10) FitToVideo(50);
  CheckZoomItem(FCheckedItem);
}
void TfrmPlayer::N1001Click() {
  if (FVideoFrameWidth >= 10) FitToVideo(100);
  CheckZoomItem(FCheckedItem);
}
void TfrmPlayer::N2001Click() {
  if (FVideoFrameWidth >= 10) FitToVideo(200);
  CheckZoomItem(FCheckedItem);
}

// True full screen (the window manager's state, the picture edge to edge),
// where the design maximized the window.
void TfrmPlayer::FullScreen1Click() {
  if (FFullScreen->Active())
    FFullScreen->Leave();
  else
    FFullScreen->Enter();
  CheckZoomItem(FFullScreen->Active() ? FullScreen1 : nullptr);
}

void TfrmPlayer::FormResize() {
  if (FFullScreen->Active()) CheckZoomItem(FullScreen1);
}

void TfrmPlayer::CheckZoomItem(QAction* item) {
  FCheckedItem = item;
  for (QAction* action : {N501, N1001, N2001, FullScreen1}) action->setChecked(action == item);
}

// The panel becomes the zoomed video size in device pixels; the window keeps
// the panel's distances to its edges and is centred on its screen, within
// the screen's available area.
void TfrmPlayer::FitToVideo(int zoomPercent) {
  FFullScreen->Leave();
  if (isMaximized()) showNormal();
  const QSize margin = PanelMargin();
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const QMargins frameMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                              frame.bottom() - client.bottom());
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
  const TWindowFit fit = kst::FitToVideo(FVideoFrameWidth, FVideoFrameHeight, zoomPercent, devicePixelRatioF(), margin,
                                         frameMargins, available);
  resize(fit.Client);
  move(fit.FramePos);
  FFullScreen->KeepSize(fit.Client);
  // Hidden windows get their resize event later; the panel's size is needed now.
  LayOut();
  CheckZoomItem(zoomPercent == 50 ? N501 : zoomPercent == 200 ? N2001 : N1001);
}

void TfrmPlayer::SeekBy(std::int64_t deltaUs) {
  const auto now = std::chrono::steady_clock::now();
  // A seek that never shows (an input that cannot seek) stops counting soon.
  const bool pending = FSeekTarget != kst::kNoValue && now - FSeekAskedAt < std::chrono::seconds(1);
  std::int64_t target = (pending ? FSeekTarget : FPosition) + deltaUs;
  if (target < 0) target = 0;
  if (FDuration > 0 && target > FDuration) target = FDuration;
  FSeekTarget = target;
  FSeekAskedAt = now;
  FFPlayer->Seek(target);
}

void TfrmPlayer::SetStayOnTop(bool on) {
  // Changed on the platform window itself: QWidget::setWindowFlags would hide
  // the window (and could renew the native windows the engine draws into).
  if (QWindow* window = windowHandle()) {
    if (window->flags().testFlag(Qt::WindowStaysOnTopHint) != on) window->setFlag(Qt::WindowStaysOnTopHint, on);
  } else if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on) {
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
  }
}

// ---- Player events ---------------------------------------------------------------

void TfrmPlayer::FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                  int& AScreenWidth, int& AScreenHeight) {
  FPosition = 0;
  FSeekTarget = kst::kNoValue;
  // A loop belongs to its file: the component forgets it at the open too.
  FLoopA = FLoopB = -1;
  AppendLog(QString::fromStdString(Sender->Probe().GetInfoText()));
  // The C library formats with the user's locale, as the log always has.
  char line[128];
  std::snprintf(line, sizeof line, "duration: %.2f, frame size: %dx%d", static_cast<double>(ADuration) / 1000000.0,
                AFrameWidth, AFrameHeight);
  AppendLog(QString::fromLocal8Bit(line));

  FVideoFrameWidth = AFrameWidth;
  FVideoFrameHeight = AFrameHeight;
  // In full screen the picture keeps the screen: a file opened there (also
  // the last file played again by "Play") does not throw the window out.
  if (AFrameWidth > 100 && !FFullScreen->Active()) FitToVideo(100);
  // SDL draws in device pixels: the surface fills the panel's X window.
  const QSize surface = DeviceSize(FRenderControl ? *FRenderControl : *Panel1);
  AScreenWidth = surface.width();
  AScreenHeight = surface.height();
  FDuration = ADuration;

  Label2->setText(TimeText(ADuration / 1000000));
  Label3->setText("00:00:00/" + Label2->text());

  {
    // Every change of the bar here is the window's own, not the user's: a
    // new maximum below the old value clamps it, and the change handler
    // would seek the new file to its end.
    FUpdating = true;
    struct TClearUpdating {
      bool& Flag;
      ~TClearUpdating() { Flag = false; }
    } clear{FUpdating};
    TrackBar1->setTickInterval(5);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setMaximum(TrackBar1->width());
    TrackBar1->SetSelStart(0);
    TrackBar1->SetSelEnd(0);
    TrackBar1->SetMarks(-1, -1);
    TrackBar1->SetSliderVisible(ADuration > 0);
    TrackBar1->setValue(0);
  }

  // Stream lists: one item per stream of their kind, the open one selected.
  for (QComboBox* list : {cboVideo, cboAudio, cboSubtitle}) list->setUpdatesEnabled(false);
  TMediaProbe& probe = Sender->Probe();
  for (QComboBox* list : {cboVideo, cboAudio, cboSubtitle}) list->clear();
  for (int i = 0; i < probe.StreamCount(); ++i) {
    if (probe.IsVideoStream(i))
      cboVideo->addItem(QString::asprintf("Video#%d", i));
    else if (probe.IsAudioStream(i))
      cboAudio->addItem(QString::asprintf("Audio#%d", i));
    else if (probe.IsSubtitleStream(i))
      cboSubtitle->addItem(QString::asprintf("Subtitle#%d", i));
  }
  // The subtitle files beside the video follow, by file name.
  for (const TExternalTrack& track : Sender->ExternalSubtitleTracks())
    cboSubtitle->addItem(QString::asprintf("Subtitle#%d ", track.Index) + QString::fromStdString(track.FileName));
  const int video = Sender->VideoStreamIndex();
  const int audio = Sender->AudioStreamIndex();
  cboVideo->setEnabled(cboVideo->count() >= 2 && video >= 0);
  cboVideo->setCurrentIndex(cboVideo->findText(QString::asprintf("Video#%d", video)));
  cboAudio->setEnabled(cboAudio->count() >= 2 && audio >= 0);
  cboAudio->setCurrentIndex(cboAudio->findText(QString::asprintf("Audio#%d", audio)));
  cboSubtitle->setEnabled(cboSubtitle->count() >= 1 && video >= 0);
  if (cboSubtitle->isEnabled()) {
    cboSubtitle->insertItem(0, "Subtitle#-1");
    const QString open = QString::asprintf("Subtitle#%d", Sender->SubtitleStreamIndex());
    int item = cboSubtitle->findText(open);
    if (item < 0) item = cboSubtitle->findText(open + " ", Qt::MatchStartsWith);
    cboSubtitle->setCurrentIndex(item);
  } else {
    cboSubtitle->setCurrentIndex(-1);
  }
  for (QComboBox* list : {cboVideo, cboAudio, cboSubtitle}) list->setUpdatesEnabled(true);
  ShowChapters();
  if (FDesktop) FDesktop->FileOpened(ADuration);
}

void TfrmPlayer::FFPlayerPosition(TCustomPlayer*, std::int64_t APTS) {
  FPosition = APTS;
  if (FSeekTarget != kst::kNoValue && std::llabs(APTS - FSeekTarget) < 500'000) FSeekTarget = kst::kNoValue;
  Label3->setText(TimeText(APTS / 1000000) + "/" + Label2->text());
  // The selection shows how far playback has got; the slider stays where the user left it.
  if (APTS > 0 && FDuration > 0) TrackBar1->SetSelEnd(static_cast<int>(TrackBar1->maximum() * APTS / FDuration));
  UpdateChapterTick();
}

void TfrmPlayer::FFPlayerState(TCustomPlayer* Sender, TPlayState AState) {
  const QString name = (AState >= psPlay && AState <= psEnd) ? kStateNames[AState] : QString::number(AState);
  RunOnUi([this, name] { AppendLog(name); });
  switch (AState) {
    case psPlay:
    case psResume:
      RunOnUi([this] {
        if (chkStayOnTop->isChecked()) SetStayOnTop(true);
        btnPause->setText("Pause");
      });
      break;
    case psPause:
    case psStep:
      RunOnUi([this] {
        SetStayOnTop(false);
        btnPause->setText("Continue");
      });
      break;
    case psStop:
      RunOnUi([this] {
        SetStayOnTop(false);
        // SDL leaves its last picture on the window; a file opened since
        // (Open stops the one before) draws its own.
        if (!FFPlayer->Opened()) {
          Panel1->Clear();
          ShowChapters();
        }
        btnPause->setText("Play");
        LeavePlayingFile();
        // Closed with the file (Stop, or the next Open).
        FQueuedEntry = TPlaylist::kNone;
      });
      break;
    case psEnd:
      // The entry queued to follow plays on from this end by itself (its
      // open's result comes next): nothing rewinds, nothing opens.
      if (FQueuedEntry != TPlaylist::kNone) {
        PlayedToTheEnd();
        break;
      }
      // On the calling thread, as the component raised it: the pause waits
      // for the seek to be taken, so the refill ends the "End" reports, and
      // the pause's own state report is queued before the caption below.
      Sender->Seek(0);
      Sender->Pause();
      RunOnUi([this] {
        btnPause->setText("Play");
        PlayedToTheEnd();
        // In a playlist the next entry follows.
        AdvanceAfterEnd();
      });
      break;
  }
  // After the widgets above: the desktop reads the window's state from them.
  RunOnUi([this] {
    if (FDesktop) FDesktop->StateChanged();
  });
}

void TfrmPlayer::FFPlayerLog(TCustomPlayer*, TLogType, const std::string& AMsg) {
  if (FLoadingLibraries) return;
  AppendLog(QString::fromStdString(AMsg));
}

void TfrmPlayer::FFPlayerOpenResult(TCustomPlayer* Sender, bool ASuccess) {
  // While a newer open goes on, this is the result of one it replaced: the
  // newer one's result tells the user.
  if (Sender->Opening()) return;
  FOpeningNote->stop();
  // Without an open of the window's own: the queued entry that followed the
  // one that ended (or could not be opened); told as an entry's open is.
  if (!FPendingOpen) TakeQueuedEntry();
  const std::optional<TPendingOpen> open = std::exchange(FPendingOpen, std::nullopt);
  if (!ASuccess) {
    // A cancelled open too ("Opening cancelled."), as the user stopped it.
    ShowOpenFailure(open ? open->LogBlocks : mmoLog->blockCount());
    PlaylistOpenResult(false, open ? open->FileName : QString());
    return;
  }
  StatusLine->Say(Sender->PlayingWithoutSound() ? kNoSoundText : QString());
  PlaylistOpenResult(true, open ? open->FileName : QString());
  if (!open) return;
  FSettings->AddRecentFile(open->FileName);
  ResumePlayingFile(open->FileName);
  if (open->Opened) open->Opened();
}

void TfrmPlayer::FFPlayerHook(TCustomPlayer*, TBitmap& ABitmap, std::int64_t APTS) { StampFrame(ABitmap, APTS, FIcon); }

}  // namespace kst
