// TfrmPlayer: creation of the window and its controls, start-up, and the two
// steps every open goes through. The handlers live in player_handlers.cpp.
#include "app/player_form.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <QTextBlock>
#include <QTextDocument>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>

#include "app/app_paths.h"
#include "app/command_line.h"
#include "app/desktop_link.h"
#include "app/embedded_libraries.h"
#include "app/full_screen.h"
#include "app/library_extraction.h"
#include "app/player_settings.h"
#include "app/player_texts.h"
#include "app/playlist_panel.h"
#include "app/resume_store.h"
#include "app/track_menus.h"
#include "app/status_line.h"
#include "app/track_bar.h"
#include "app/video_panel.h"
#include "engine/playback/external_subtitles.h"
#include "engine/util/main_thread.h"
#include "playlist/folder_listing.h"

// Resources of a static library are registered by hand (at global scope).
static void InitKestruneResources() { Q_INIT_RESOURCE(kestrune); }

namespace kst {

void LoadResources() { InitKestruneResources(); }

const char* const kOpenDialogFilter =
    "Video/Audio Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;"
    "*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;"
    "*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;|Video Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;"
    "*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;|Audio Files|*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;"
    "*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;|Playlists|*.M3U;*.M3U8;*.PLS;|"
    "All Files|*.*";
const char* const kSavePictureFilter = "Bitmaps (*.bmp)|*.bmp|JPEG Image File |*.jpg;*.jpeg";

namespace {

// Client area the controls are placed for, and the extra rows of --advanced.
constexpr QSize kDesignClient(358, 324);
constexpr QRect kPanelRect(8, 35, 342, 217);
constexpr int kAdvancedWidth = 640;
constexpr int kAdvancedExtra = 184;

template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption) {
  return Named(new QCheckBox(caption, parent), name);
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = Named(new QPushButton(caption, parent), name);
  button->setAutoDefault(false);
  return button;
}

QComboBox* DropDownList(QWidget* parent, const char* name) {
  auto* list = Named(new QComboBox(parent), name);
  list->setEnabled(false);
  return list;
}

// Tahoma 8 pt when installed, else the default sans-serif, made as small as
// it takes for the time text to fit its designed 92 pixels (other faces run
// wider than Tahoma, and the controls keep their designed sizes).
QFont WindowFont() {
  QFont font("Tahoma");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8);
  while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance("00:00:00/00:00:00") > 92)
    font.setPointSizeF(font.pointSizeF() - 0.25);
  return font;
}

}  // namespace

TfrmPlayer::TfrmPlayer(const QStringList& arguments, QWidget* parent)
    : QWidget(parent), FFPlayer(std::make_unique<TFFPlayer>()), FLayout(kDesignClient) {
  setObjectName("frmPlayer");
  FAdvanced = arguments.contains("--advanced");
  FSdlVideo = arguments.contains("--sdl-video");

  // The engine hands events to this thread through its own queue; a queued
  // call makes Qt's event loop run it soon.
  SetMainThread();
  SetWakeMainThread([this] { QMetaObject::invokeMethod(this, [] { CheckSynchronize(); }, Qt::QueuedConnection); });

  LoadResources();
  setFont(WindowFont());
  // The smallest window, 121 x 55, less a classic frame (4-pixel borders, 19-pixel caption).
  setMinimumSize(113, 28);
  setAcceptDrops(true);

  CreateControls();
  PlaceControls();
  CreateShortcuts();

  FFPlayer->OnFileOpen = [this](TCustomPlayer* s, std::int64_t d, int w, int h, int& sw, int& sh) {
    FFPlayerFileOpen(s, d, w, h, sw, sh);
  };
  FFPlayer->OnPosition = [this](TCustomPlayer* s, std::int64_t pts) {
    FFPlayerPosition(s, pts);
    // MPRIS answers with a seek's target until a position there arrives.
    if (FDesktop) FDesktop->PositionArrived(pts);
  };
  FFPlayer->OnState = [this](TCustomPlayer* s, TPlayState state) { FFPlayerState(s, state); };
  FFPlayer->OnLog = [this](TCustomPlayer* s, TLogType t, const std::string& m) { FFPlayerLog(s, t, m); };
  FFPlayer->OnOpenResult = [this](TCustomPlayer* s, bool success) { FFPlayerOpenResult(s, success); };
  FFPlayer->OnHook = [this](TCustomPlayer* s, TBitmap& b, std::int64_t pts) { FFPlayerHook(s, b, pts); };
  Panel1->SetPlayer(FFPlayer.get());
  // Where the pictures go: to the panel, which draws them (the component's
  // play thread hands them over), or to SDL drawing into the panel's X window.
  FFPlayer->SetVideoOutput(Panel1->Output());
  if (Panel1->Output() == voHost)
    FFPlayer->SetOnVideoFrame([panel = Panel1](TCustomPlayer*, const TVideoFramePtr& frame) { panel->ShowFrame(frame); });

  FormCreate(arguments);
  CreateDesktopParts();
  CreatePlaybackControls();
  CreateChapterControls();
  CreateTrackAndResumeControls();
  CreatePlaylistControls();
}

TfrmPlayer::~TfrmPlayer() {
  LeavePlayingFile();
  // The component stops its engine first; its threads may still hand calls
  // over until then, and this window serves them.
  Panel1->SetPlayer(nullptr);
  FFPlayer.reset();
  SetWakeMainThread(nullptr);
}

void TfrmPlayer::CreateControls() {
  Panel1 = Named(new TVideoPanel(this, FSdlVideo ? voSdl : voHost), "Panel1");
  Panel1->SetColor(Qt::black);

  TrackBar1 = Named(new TTrackBar(this), "TrackBar1");
  TrackBar1->setRange(0, 10);
  TrackBar1->setTickPosition(QSlider::NoTicks);

  Label3 = Named(new QLabel("00:00:00/00:00:00", this), "Label3");
  Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  btnOpen = Button(this, "btnOpen", "Open");
  btnPause = Button(this, "btnPause", "Pause");
  btnStop = Button(this, "btnStop", "Stop");
  btnWebSite = Button(this, "btnWebSite", "About");
  Label4 = Named(new QLabel("Volume", this), "Label4");
  chkMute = CheckBox(this, "chkMute", "Mute");

  TrackBar2 = Named(new TTrackBar(this), "TrackBar2");
  TrackBar2->setRange(0, 128);
  TrackBar2->setValue(128);
  TrackBar2->setPageStep(10);
  TrackBar2->setSingleStep(1);
  TrackBar2->setTickInterval(20);
  TrackBar2->setTickPosition(QSlider::TicksBelow);

  // Present but not shown in the shipped layout.
  Label1 = Named(new QLabel("Render Video On:", this), "Label1");
  Label2 = Named(new QLabel("N/A", this), "Label2");
  TrackBar12 = Named(new TTrackBar(this), "TrackBar12");
  TrackBar12->setRange(0, 10);
  mmoLog = Named(new QPlainTextEdit(this), "mmoLog");
  mmoLog->setReadOnly(true);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  chkDisableVideo = CheckBox(this, "chkDisableVideo", "Disable Video");
  chkDisableAudio = CheckBox(this, "chkDisableAudio", "Disable Audio");
  chkDisableDisplay = CheckBox(this, "chkDisableDisplay", "Disable Display");
  chkStayOnTop = CheckBox(this, "chkStayOnTop", "Stay On Top");
  cboScreens = Named(new QComboBox(this), "cboScreens");
  cboVideo = DropDownList(this, "cboVideo");
  cboAudio = DropDownList(this, "cboAudio");
  cboSubtitle = DropDownList(this, "cboSubtitle");
  btnCapture = Button(this, "btnCapture", "Capture");
  chkHook = CheckBox(this, "chkHook", "Enable Hook");
  QFont bold = chkHook->font();
  bold.setBold(true);
  chkHook->setFont(bold);

  OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
  SavePictureDialog1 = Named(new QFileDialog(this), "SavePictureDialog1");
  SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SavePictureDialog1->setFileMode(QFileDialog::AnyFile);
  SavePictureDialog1->setDefaultSuffix("bmp");
  SavePictureDialog1->setNameFilters(NameFilters(kSavePictureFilter));

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(100);
  FOpeningNote = new QTimer(this);
  FOpeningNote->setSingleShot(true);
  FOpeningNote->setInterval(300);
  connect(FOpeningNote, &QTimer::timeout, this, [this] {
    if (FPendingOpen && FFPlayer->Opening()) StatusLine->Say(OpeningText(FPendingOpen->FileName));
  });

  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  const auto item = [this](const char* name, const char* caption) {
    QAction* action = PopupMenu1->addAction(caption);
    action->setObjectName(name);
    action->setCheckable(true);
    return action;
  };
  N501 = item("N501", "50%");
  N1001 = item("N1001", "100%");
  N2001 = item("N2001", "200%");
  FullScreen1 = item("FullScreen1", "Full Screen");
  Subtitles1 = PopupMenu1->addAction("Subtitles\u2026");
  Subtitles1->setObjectName("Subtitles1");
  connect(Subtitles1, &QAction::triggered, this, [this] {
    if (const QString file = ChooseSubtitleFile(); !file.isEmpty()) AddSubtitleFile(file);
  });
  Panel1->SetPopupMenu(PopupMenu1);
  Panel1->SetOnDoubleClick([this] { FullScreen1->trigger(); });
  FFullScreen = new TFullScreen(this, Panel1);

  StatusLine = new TStatusLine(this);
  StatusLine->OnRowChanged = [this] { StatusRowChanged(); };

  // The buttons and bars first, in their designed order; the seek bar after them.
  setTabOrder(btnOpen, btnPause);
  setTabOrder(btnPause, btnStop);
  setTabOrder(btnStop, btnWebSite);
  setTabOrder(btnWebSite, chkMute);
  setTabOrder(chkMute, TrackBar2);
  setTabOrder(TrackBar2, TrackBar1);

  connect(Timer1, &QTimer::timeout, this, &TfrmPlayer::Timer1Timer);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmPlayer::btnOpenClick);
  connect(btnPause, &QPushButton::clicked, this, &TfrmPlayer::btnPauseClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmPlayer::btnStopClick);
  connect(btnWebSite, &QPushButton::clicked, this, &TfrmPlayer::btnWebSiteClick);
  // A drag seeks once, on release; keys and the wheel seek at once.
  connect(TrackBar1, &QSlider::valueChanged, this, &TfrmPlayer::TrackBar1Change);
  connect(TrackBar1, &TTrackBar::Released, this, &TfrmPlayer::TrackBar1Change);
  connect(TrackBar12, &QSlider::valueChanged, this, &TfrmPlayer::TrackBar1Change);
  connect(TrackBar12, &TTrackBar::Released, this, &TfrmPlayer::TrackBar1Change);
  connect(TrackBar2, &QSlider::valueChanged, this, &TfrmPlayer::TrackBar2Change);
  connect(chkMute, &QCheckBox::toggled, this, &TfrmPlayer::chkMuteClick);
  connect(chkHook, &QCheckBox::toggled, this, &TfrmPlayer::chkHookClick);
  // activated: the user's choice only, not the lists being filled.
  connect(cboVideo, &QComboBox::activated, this, &TfrmPlayer::cboVideoChange);
  connect(cboAudio, &QComboBox::activated, this, &TfrmPlayer::cboAudioChange);
  connect(cboSubtitle, &QComboBox::activated, this, &TfrmPlayer::cboSubtitleChange);
  connect(btnCapture, &QPushButton::clicked, this, &TfrmPlayer::btnCaptureClick);
  connect(N501, &QAction::triggered, this, &TfrmPlayer::N501Click);
  connect(N1001, &QAction::triggered, this, &TfrmPlayer::N1001Click);
  connect(N2001, &QAction::triggered, this, &TfrmPlayer::N2001Click);
  connect(FullScreen1, &QAction::triggered, this, &TfrmPlayer::FullScreen1Click);
}

void TfrmPlayer::PlaceControls() {
  FLayout.Place(Panel1, kPanelRect, kAllAnchors);
  FLayout.Place(TrackBar1, {0, 260, 255, 30}, akLeft | akRight | akBottom);
  FLayout.Place(Label3, {258, 264, 92, 13}, akRight | akBottom);
  FLayout.Place(btnOpen, {7, 293, 55, 25}, akLeft | akBottom);
  FLayout.Place(btnPause, {61, 293, 55, 25}, akLeft | akBottom);
  FLayout.Place(btnStop, {115, 293, 55, 25}, akLeft | akBottom);
  FLayout.Place(btnWebSite, {167, 293, 82, 25}, akLeft | akBottom);
  FLayout.Place(Label4, {258, 289, 34, 13}, akLeft | akBottom);
  FLayout.Place(chkMute, {304, 285, 45, 19}, akLeft | akBottom);
  FLayout.Place(TrackBar2, {256, 301, 89, 21}, akLeft | akBottom);

  QWidget* const hidden[] = {Label1, Label2, TrackBar12, mmoLog, chkDisableVideo, chkDisableAudio, chkStayOnTop,
                             cboScreens, cboVideo, cboAudio, cboSubtitle, btnCapture, chkHook};
  if (!FAdvanced) {
    // Shown, but one pixel below the client area, and anchored to stay there.
    FLayout.Place(chkDisableDisplay, {303, 325, 97, 17}, akLeft | akBottom);
    for (QWidget* w : hidden) w->hide();
    resize(kDesignClient);
  } else {
    // The designed controls keep their places; the extra rows lie below them.
    const int top = kDesignClient.height();
    FLayout.Rebase({kAdvancedWidth, top}, {kAdvancedWidth, top + kAdvancedExtra});
    const TAnchors row = akLeft | akBottom;
    FLayout.Place(chkDisableVideo, {8, top + 4, 100, 19}, row);
    FLayout.Place(chkDisableAudio, {112, top + 4, 100, 19}, row);
    FLayout.Place(chkDisableDisplay, {216, top + 4, 108, 19}, row);
    FLayout.Place(chkStayOnTop, {328, top + 4, 96, 19}, row);
    FLayout.Place(chkHook, {428, top + 4, 110, 19}, row);
    FLayout.Place(btnCapture, {560, top + 2, 72, 25}, row);
    FLayout.Place(cboVideo, {8, top + 32, 120, 22}, row);
    FLayout.Place(cboAudio, {136, top + 32, 120, 22}, row);
    FLayout.Place(cboSubtitle, {264, top + 32, 120, 22}, row);
    FLayout.Place(mmoLog, {8, top + 60, kAdvancedWidth - 16, kAdvancedExtra - 68}, akLeft | akRight | akBottom);
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label2, TrackBar12, cboScreens}) w->hide();
    resize(FLayout.DesignClient());
  }
  FLayout.Apply(size());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
  }
}

void TfrmPlayer::CreateShortcuts() {
  const auto key = [this](QKeySequence sequence, std::function<void()> action) {
    auto* shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
  };
  key(Qt::Key_Space, [this] { btnPause->click(); });
  key(Qt::Key_Left, [this] { SeekBy(-5'000'000); });
  key(Qt::Key_Right, [this] { SeekBy(5'000'000); });
  key(Qt::Key_Up, [this] { TrackBar2->setValue(TrackBar2->value() + TrackBar2->pageStep()); });
  key(Qt::Key_Down, [this] { TrackBar2->setValue(TrackBar2->value() - TrackBar2->pageStep()); });
  key(Qt::Key_M, [this] { chkMute->toggle(); });
  // F on the menu item itself, so the menu shows it.
  FullScreen1->setShortcut(Qt::Key_F);
  FullScreen1->setShortcutContext(Qt::WindowShortcut);
  addAction(FullScreen1);
  key(Qt::Key_Escape, [this] {
    if (FFullScreen->Active()) FullScreen1->trigger();
  });
  // [ and ], the speed, frame, audio delay and loop keys: the Playback menu's items.
  key(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { btnOpen->click(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
}

// Start-up: libraries written out, caption, web address, log, screens, open
// dialog, and the file named on the command line.
void TfrmPlayer::FormCreate(const QStringList& arguments) {
  FLibraryFolder = LibraryFolder();
  try {
    ExtractLibraries(FLibraryFolder.toStdString(), LibraryFileNames(), EmbeddedLibraries());
  } catch (const std::exception& e) {
    // Reported once the window shows; the first open then reports the
    // libraries that could not be loaded.
    const QString message = QString::fromStdString(e.what());
    QTimer::singleShot(0, this, [this, message] { ShowError(message); });
  }

  setWindowTitle("Kestrune");
  FWebAddress = WebAddress();
  // Two empty lines; log lines follow them.
  mmoLog->setPlainText("\n");
  FillScreens();

  // Several files chosen at once make a playlist.
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog1->setNameFilters(NameFilters(kOpenDialogFilter));

  FIcon = QImage(":/kestrune.png")
              .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32_Premultiplied);

  // The arguments that are not options of ours name the files: one file
  // plays as it is; several, a list or a folder make the playlist.
  QStringList files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--advanced" || arguments[i] == "--sdl-video") continue;
    if (arguments[i] == "--subtitles") {
      FStartSubtitles = true;
      continue;
    }
    if (arguments[i] == "--sub" && i + 1 < arguments.size()) {
      FStartSubtitleFile = arguments[++i];
      continue;
    }
    files << arguments[i];
  }
  const bool single = files.size() == 1 && !IsListFileName(FileNameBytes(files[0]).toStdString()) &&
                      !QFileInfo(files[0]).isDir();
  if (!single) {
    FStartInputs = files;
    return;
  }
  {
    // By its bytes: a name that is not UTF-8 is still the file's.
    const std::filesystem::path file = FileNameBytes(files[0]).toStdString();
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
      FLastFile = files[0];
      Timer1->start();
    } else {
      // Not opened, and told why.
      const QString reason = QString::fromStdString(file.string()) + ": " +
                             (error ? QString::fromStdString(error.message()) : QString("not a file"));
      AppendLog(reason);
      StatusLine->Say(reason);
    }
  }
}

// "Desktop", then the window's own controls that take the keyboard focus, in
// tab order. Nothing reads the list.
void TfrmPlayer::FillScreens() {
  cboScreens->clear();
  cboScreens->addItem("Desktop");
  QWidget* w = nextInFocusChain();
  for (int guard = 0; w && w != this && guard < 1000; ++guard, w = w->nextInFocusChain())
    if (w->parentWidget() == this && (w->focusPolicy() & Qt::TabFocus)) cboScreens->addItem(w->objectName());
  cboScreens->setCurrentIndex(1);
}

QSize TfrmPlayer::PanelMargin() const {
  return FLayout.DesignClient() - FLayout.DesignRect(Panel1).size() + QSize(0, FStatusRow);
}


void TfrmPlayer::StatusRowChanged() {
  const int row = StatusLine->RowHeight();
  const int grow = row - FStatusRow;
  FStatusRow = row;
  // A normal window grows by the row, so the panel keeps its size; a
  // maximised one gives the row from the panel.
  if (!isMaximized() && !isFullScreen()) resize(width(), height() + grow);
  LayOut();
}

QStringList TfrmPlayer::LogLines() const {
  QStringList lines = mmoLog->toPlainText().split('\n');
  return lines.mid(2);
}

void TfrmPlayer::AppendLog(const QString& text) {
  // The report's lines end in "\r\n"; each becomes a line of the memo.
  QString lines = text;
  lines.replace("\r\n", "\n");
  if (lines.endsWith('\n')) lines.chop(1);
  mmoLog->appendPlainText(lines);
}

bool TfrmPlayer::EnsureLibraries() {
  if (FFPlayer->LibrariesLoaded()) return true;
  // The failure is reported once, from LastError, below.
  FLoadingLibraries = true;
  const bool loaded = FFPlayer->LoadLibraries(FLibraryFolder.toStdString());
  FLoadingLibraries = false;
  if (!loaded) {
    const QString reason = QString::fromStdString(FFPlayer->LastError());
    AppendLog(reason);
    StatusLine->Say(reason);
  }
  return loaded;
}

bool TfrmPlayer::OpenIntoPanel(const QString& fileName, std::function<void()> opened) {
  LeavePlayingFile();
  // The open clears the component's queue.
  FQueuedEntry = TPlaylist::kNone;
  FFPlayer->DisableAudio = chkDisableAudio->isChecked();
  FFPlayer->DisableVideo = chkDisableVideo->isChecked();
  FFPlayer->DisableDisplay = chkDisableDisplay->isChecked();
  FRenderControl = findChild<QWidget*>("Panel1", Qt::FindDirectChildrenOnly);
  // Kept before the call: a quick result may be served before it returns.
  FPendingOpen = TPendingOpen{fileName, mmoLog->blockCount(), std::move(opened)};
  FOpeningNote->start();
  if (FFPlayer->OpenAsync(FileNameBytes(fileName).toStdString(), FRenderControl && FSdlVideo ? HostHandle(FRenderControl) : 0))
    return true;
  // It never began: no result will come.
  FOpeningNote->stop();
  const int logBlocks = FPendingOpen->LogBlocks;
  FPendingOpen.reset();
  ShowOpenFailure(logBlocks);
  return false;
}

void TfrmPlayer::ShowOpenFailure(int logBlocks) {
  // The reason goes to the log once: the component has logged some failures
  // itself (SDL, the libraries); a failed open of the file it only keeps.
  const QString reason = QString::fromStdString(FFPlayer->LastError());
  bool logged = false;
  for (int i = logBlocks - 1; i < mmoLog->blockCount() && !logged; ++i)
    logged = i >= 0 && mmoLog->document()->findBlockByNumber(i).text() == reason;
  if (!logged) AppendLog(reason);
  StatusLine->Say(reason);
}

TWindowHandle TfrmPlayer::HostHandle(QWidget* renderControl) {
  return static_cast<TWindowHandle>(renderControl->winId());
}

void TfrmPlayer::ShowError(const QString& message) { QMessageBox::critical(this, windowTitle(), message); }

QString TfrmPlayer::ChooseSubtitleFile() {
  return QFileDialog::getOpenFileName(this, "Subtitles", QFileInfo(FLastFile).absolutePath(),
                                      "Subtitle Files (*.srt *.ass *.ssa *.vtt);;All Files (*)");
}

bool TfrmPlayer::AddSubtitleFile(const QString& fileName) {
  if (!FFPlayer->Opened() || !FFPlayer->AddSubtitleFile(fileName.toStdString())) return false;
  const int index = FFPlayer->SubtitleStreamIndex();
  if (cboSubtitle->findText("Subtitle#-1") < 0) cboSubtitle->insertItem(0, "Subtitle#-1");
  cboSubtitle->addItem(QString::asprintf("Subtitle#%d ", index) + QFileInfo(fileName).fileName());
  cboSubtitle->setCurrentIndex(cboSubtitle->count() - 1);
  cboSubtitle->setEnabled(FFPlayer->VideoStreamIndex() >= 0);
  // A film without subtitles had its menu closed: it has one now.
  FTrackMenus->Refresh();
  return true;
}

QString TfrmPlayer::ChooseCaptureFile() {
  if (SavePictureDialog1->exec() != QDialog::Accepted) return {};
  return SavePictureDialog1->selectedFiles().value(0);
}

void TfrmPlayer::Timer1Timer() {
  Timer1->stop();
  if (!EnsureLibraries()) return;
  // Subtitles are off at every open unless asked for: the read thread then
  // chooses the first subtitle stream with the others, so none of its
  // packets is passed over before a switch.
  if (std::exchange(FStartSubtitles, false)) FFPlayer->WantedSubtitleStream = 0;
  const QString subtitleFile = std::exchange(FStartSubtitleFile, QString());
  if (!subtitleFile.isEmpty()) FFPlayer->SubtitleFiles = {subtitleFile.toStdString()};
  if (subtitleFile.isEmpty()) {
    OpenIntoPanel(FLastFile);
    return;
  }
  OpenIntoPanel(FLastFile, [this, subtitleFile] {
    // The named file follows those found beside the video: turned on by name.
    const std::string name = QFileInfo(subtitleFile).fileName().toStdString();
    const auto tracks = FFPlayer->ExternalSubtitleTracks();
    const auto named = std::find_if(tracks.rbegin(), tracks.rend(),
                                    [&](const TExternalTrack& t) { return t.FileName == name; });
    if (named == tracks.rend()) return;
    FFPlayer->SetSubtitleStreamIndex(named->Index);
    // The list shows the choice.
    const int item = cboSubtitle->findText(QString::asprintf("Subtitle#%d ", named->Index), Qt::MatchStartsWith);
    if (item >= 0) cboSubtitle->setCurrentIndex(item);
  });
}

void TfrmPlayer::RunOnUi(std::function<void()> work) {
  if (QThread::currentThread() == thread())
    work();
  else
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TfrmPlayer::LayOut() {
  // The status line's row, while it shows, lies below the controls.
  FLayout.Apply(size() - QSize(0, FStatusRow));
  StatusLine->setGeometry(0, height() - FStatusRow, width(), FStatusRow);
  FFullScreen->Arrange();
}

void TfrmPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
  FormResize();
}

void TfrmPlayer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    LayOut();
    FormResize();
  }
}

void TfrmPlayer::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    const QFileInfo dropped(url.toLocalFile());
    if (url.isLocalFile() && (dropped.isFile() || dropped.isDir())) {
      event->acceptProposedAction();
      return;
    }
  }
}

void TfrmPlayer::dropEvent(QDropEvent* event) {
  QStringList names;
  for (const QUrl& url : event->mimeData()->urls()) {
    const QFileInfo dropped(url.toLocalFile());
    if (url.isLocalFile() && (dropped.isFile() || dropped.isDir())) names << url.toLocalFile();
  }
  if (names.isEmpty()) return;
  event->acceptProposedAction();
  // Several files, a folder or a list make the playlist; one file plays alone.
  const bool single = names.size() == 1 && QFileInfo(names[0]).isFile() &&
                      !IsListFileName(FileNameBytes(names[0]).toStdString());
  const QString file = names[0];
  // Opened after the drop has finished, so the dragging program is not kept
  // waiting. A subtitle file dropped on a playing video joins it.
  QMetaObject::invokeMethod(
      this,
      [this, file, names, single] {
        if (!single) {
          if (EnsureLibraries()) PlayInputs(names);
          return;
        }
        if (FFPlayer->Opened() && HasSubtitleExtension(file.toStdString())) {
          AddSubtitleFile(file);
          return;
        }
        if (EnsureLibraries()) OpenIntoPanel(file, [this, file] { FLastFile = file; });
      },
      Qt::QueuedConnection);
}

}  // namespace kst
