// TfrmPlayer: Kestrune's main window, a thin client of one TFFPlayer.
//
// The window's buttons, bars and menu call the component; its handlers of
// the component's events update the time display, the seek bar, the log, the
// stream lists, the button captions, the status line and the window size.
//
// Opening never blocks the window: OpenIntoPanel begins the open and returns,
// the status line tells that it is opening when that takes a while (a slow
// network input), Stop cancels it, and FFPlayerOpenResult finishes it.
//
// Threads: every widget is touched on the user-interface thread only. Every
// handler but FFPlayerHook runs there (the engine hands its events over
// through its main-thread queue, which this window wakes with queued calls);
// FFPlayerState's widget work goes through RunOnUi all the same, in order,
// so the log reads "End", "Pause" and the caption ends as "Play".
// FFPlayerHook runs on the video decoding thread and touches only the
// picture it is given and a copy of the icon.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "app/anchor_layout.h"
#include "engine/playback/playback_host.h"
#include "kestrune/kestrune.h"
#include "playlist/playlist.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kst {

class TDesktopLink;
class TFullScreen;
class TOnScreenNote;
class TPlayerSettings;
class TPlaylistPanel;
class TResumeStore;
class TStatusLine;
class TTrackBar;
class TTrackMenus;
class TVideoPanel;

// Registers the window's icon and style sheet (kept in a static library).
void LoadResources();

// The designed filters of the two file dialogs.
extern const char* const kOpenDialogFilter;
extern const char* const kSavePictureFilter;

class TfrmPlayer : public QWidget {
 public:
  // Arguments as the program got them (the program's name first). A first
  // argument naming an existing file is played 100 ms after start; with
  // --advanced the log, stream lists, capture, hook and the disable and
  // stay-on-top check boxes are shown in an extra row; with --subtitles that
  // file opens with its first subtitle stream on; with --sdl-video SDL draws
  // the pictures into the panel's X window (X11 only) instead of the window
  // drawing them itself.
  explicit TfrmPlayer(const QStringList& arguments, QWidget* parent = nullptr);
  ~TfrmPlayer() override;

  TFFPlayer& Player() { return *FFPlayer; }
  const QString& LibraryFolderPath() const { return FLibraryFolder; }
  const QString& LastFile() const { return FLastFile; }
  int VideoFrameWidth() const { return FVideoFrameWidth; }
  int VideoFrameHeight() const { return FVideoFrameHeight; }
  std::int64_t Duration() const { return FDuration; }
  bool Advanced() const { return FAdvanced; }
  // The log memo's lines after the two empty ones it starts with.
  QStringList LogLines() const;

  // ---- The two steps of every open
  bool EnsureLibraries();
  // Begins opening FileName in the panel, in place of what is open or still
  // opening: true when the open began (FFPlayerOpenResult ends it; Opened
  // runs then if the file opened), false when it could not begin, with the
  // reason shown as a failed open's.
  bool OpenIntoPanel(const QString& fileName, std::function<void()> opened = {});
  // Offers a subtitle file with the playing video, turns it on and lists it.
  bool AddSubtitleFile(const QString& fileName);

  // ---- Handlers of the controls
  void Timer1Timer();
  void btnOpenClick();
  void btnPauseClick();
  void btnStopClick();
  void btnWebSiteClick();
  void TrackBar1Change();
  void TrackBar2Change();
  void chkMuteClick();
  void chkHookClick();
  void cboVideoChange();
  void cboAudioChange();
  void cboSubtitleChange();
  void btnCaptureClick();
  void N501Click();
  void N1001Click();
  void N2001Click();
  void FullScreen1Click();

  // ---- Desktop parts (player_desktop.cpp): remembered settings, recent files
  // Opens a file of the recent list; one that is gone leaves the list with a note.
  void OpenRecentFile(const QString& file);
  // Shows the recent files under the Open button (its right click, Ctrl+R).
  void ShowRecentMenu();
  TPlayerSettings& Settings() { return *FSettings; }
  // MPRIS and the screen saver (no session bus: idle).
  TDesktopLink& Desktop() { return *FDesktop; }
  // The position last reported (µs).
  std::int64_t Position() const { return FPosition; }

  // ---- Speed, frame steps, delays and the A-B loop (player_playback.cpp)
  // Each change is shown on the picture for a moment and logged. The speeds
  // the Speed menu offers and the speed keys step through:
  static constexpr double kSpeedSteps[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
  static constexpr int kDelayStepMs = 100;  // of each delay key
  // The component clamps the speed to its range; the menu marks it.
  void ChangeSpeed(double speed);
  // To the next speed of kSpeedSteps above (Direction > 0) or below the one now.
  void StepSpeed(int direction);
  // The delays are remembered in the settings.
  void ChangeSubtitleDelay(int milliseconds);
  void ChangeAudioDelay(int milliseconds);
  // The next picture, or the one before, of the open file (paused after it).
  void StepFrame(bool forward);
  // The loop's ends at the position on screen. A alone waits for B; B before
  // A takes A's place (the loop is the stretch between the two). A new file
  // forgets both, as the component does.
  void SetLoopA();
  void SetLoopB();
  void ClearLoop();
  // A, then B, then clear: the one loop key.
  void MarkLoop();
  // The ends chosen (µs from the file's start; -1: none).
  std::int64_t LoopA() const { return FLoopA; }
  std::int64_t LoopB() const { return FLoopB; }

  // ---- Chapters (player_chapters.cpp)
  // The Chapters menu lists the open file's chapters (start and title; the
  // one playing checked), each a precise seek to its start; the seek bar
  // shows their starts as ticks. Next / previous: PgDn / PgUp and the menu.
  // The open file's chapters into the menu and onto the seek bar (none once it closed).
  void ShowChapters();
  // Checks the chapter playing now.
  void UpdateChapterTick();
  void GoToChapter(int index);
  void StepChapter(bool forward);

  // ---- Track menus and resume (player_resume.cpp)
  // A file left part-way (another file opened, Stop, the window closed)
  // starts there when it opens again, with a note, while Resume1 is checked.
  // The file on screen from its beginning, and forgotten in the store.
  void StartOver();
  TResumeStore& ResumeStore() { return *FResume; }
  TTrackMenus& TrackMenus() { return *FTrackMenus; }

  // ---- The playlist (player_playlist.cpp)
  // Files, lists and folders opened, dropped or named on the command line
  // become the playlist; when a file ends the next entry plays (by the loop
  // mode), and an entry that cannot be opened is skipped with its reason
  // shown as a failed open's. The list is kept across runs beside the
  // settings.
  TPlaylist& Playlist() { return FPlaylist; }
  // Replaces the list with what Inputs name (their problems shown) and
  // plays its first entry.
  void PlayInputs(const QStringList& inputs);
  // Plays the entry at Index (its open begins now).
  void PlayEntry(int index);
  // The next and the previous entry (the Playlist menu, N and P, MPRIS):
  // false when there is none.
  bool PlayNextEntry();
  bool PlayPreviousEntry();
  void SetPlaylistLoop(int loop);  // a TPlaylistLoop
  // Shows or hides the playlist panel (Ctrl+L).
  void ShowPlaylistPanel(bool show);
  // Where the list is kept between runs.
  QString PlaylistFileName() const;

  // ---- Handlers of the component's events
  void FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
  void FFPlayerPosition(TCustomPlayer* Sender, std::int64_t APTS);
  void FFPlayerState(TCustomPlayer* Sender, TPlayState AState);
  void FFPlayerLog(TCustomPlayer* Sender, TLogType AType, const std::string& AMsg);
  void FFPlayerOpenResult(TCustomPlayer* Sender, bool ASuccess);
  void FFPlayerHook(TCustomPlayer* Sender, TBitmap& ABitmap, std::int64_t APTS);

 protected:
  // The window handle the engine draws into; tests without an X server let
  // SDL open a window of its own (0).
  virtual TWindowHandle HostHandle(QWidget* renderControl);
  // Shows an error the way the platform reports one: a message box.
  virtual void ShowError(const QString& message);
  // Runs the picture save dialog; an empty name when cancelled.
  virtual QString ChooseCaptureFile();
  // Asks for a subtitle file to add; an empty name when cancelled.
  virtual QString ChooseSubtitleFile();

  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void PlaceControls();
  void CreateShortcuts();
  void CreateDesktopParts();
  void FormCreate(const QStringList& arguments);
  void FillScreens();
  void AppendLog(const QString& text);
  // A failed open: its reason (LastError) on the status line and, once, in
  // the log, whose lines from LogBlocks on are the open's own.
  void ShowOpenFailure(int logBlocks);
  void FitToVideo(int zoomPercent);
  // Client size minus the panel's size, as designed (whatever the window's size now),
  // with the status line's row while it shows.
  QSize PanelMargin() const;
  // The anchored layout at the window's size, corrected for full screen.
  void LayOut();
  // The status line's row came or went: the window grows or shrinks by it.
  void StatusRowChanged();
  // Checks Item (null: none) and clears the other three marks.
  void CheckZoomItem(QAction* item);
  void FormResize();
  void SetStayOnTop(bool on);
  void ChangeStream(QComboBox* list, void (TCustomPlayer::*setter)(int));
  // The Playback menu, its keys, and the delays from the settings.
  void CreatePlaybackControls();
  // The Chapters menu and its keys.
  void CreateChapterControls();
  // A chapter moved to (Index of the component's list): told and counted from.
  void ChapterReached(int index);
  // Logs Text and shows it on the picture.
  void Tell(const QString& text);
  // The loop's ends on the seek bar, and the component's loop once both are set.
  void ApplyLoop();
  void SeekBy(std::int64_t deltaUs);
  // The Playlist menu, its keys and the panel; the kept list read back.
  void CreatePlaylistControls();
  // What follows the entry that ended, by the loop mode: begins its open and
  // returns true, or false when the list is over. The only place an entry
  // follows another by itself.
  bool AdvanceAfterEnd();
  // Begins the open of the entry at Index or, when that cannot begin, of the
  // entries after it (before it, going back: FEntryStep); false when none began.
  bool OpenEntryFrom(int index);
  // The result of the open of FileName: after an entry's failed open (not a
  // cancelled one) the next entry is tried; a file opened from outside the
  // list leaves no entry current.
  void PlaylistOpenResult(bool opened, const QString& fileName);
  // The entry to try past one that cannot be opened, in FEntryStep's direction.
  int EntryPast() const;
  // Queues what follows the entry playing at its end (QueueNext), so that it
  // plays on with no gap, or clears the queue when nothing is to follow so;
  // after every open of an entry and every change of the list or the loop.
  void QueueNextEntry();
  // A result without an open of the window's own: the queued entry's, at the
  // switch to it or when it could not be opened. Makes it the entry under
  // way and its open the pending one (as OpenEntryFrom does); false when
  // nothing was queued.
  bool TakeQueuedEntry();
  // The list changed: the panel, the kept file and MPRIS follow.
  void PlaylistChanged();
  // Runs Work on this window's thread: at once when already there, else queued.
  void RunOnUi(std::function<void()> work);
  // The track menus, Start Over and the resume switch, in PopupMenu1.
  void CreateTrackAndResumeControls();
  // The file playing is left: where it was is kept (or forgotten).
  void LeavePlayingFile();
  // FileName opened: it plays from where it was left, if it was.
  void ResumePlayingFile(const QString& fileName);
  // The file played to its end: it starts from the beginning next time.
  void PlayedToTheEnd();
  // FileName has a remembered position to start from (resuming is on).
  bool HasResumePosition(const QString& fileName) const;

 public:
  // ---- Controls (design names as object names)
  TVideoPanel* Panel1 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnPause = nullptr;
  QPushButton* btnStop = nullptr;
  QPushButton* btnWebSite = nullptr;
  QLabel* Label4 = nullptr;
  QCheckBox* chkMute = nullptr;
  TTrackBar* TrackBar2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TTrackBar* TrackBar12 = nullptr;
  QPlainTextEdit* mmoLog = nullptr;
  QCheckBox* chkDisableVideo = nullptr;
  QCheckBox* chkDisableAudio = nullptr;
  QCheckBox* chkDisableDisplay = nullptr;
  QCheckBox* chkStayOnTop = nullptr;
  QComboBox* cboScreens = nullptr;
  QComboBox* cboVideo = nullptr;
  QComboBox* cboAudio = nullptr;
  QComboBox* cboSubtitle = nullptr;
  QPushButton* btnCapture = nullptr;
  QCheckBox* chkHook = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* SavePictureDialog1 = nullptr;
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N501 = nullptr;
  QAction* N1001 = nullptr;
  QAction* N2001 = nullptr;
  QAction* FullScreen1 = nullptr;
  QAction* Subtitles1 = nullptr;  // "Subtitles…": adds a subtitle file to the playing video
  // The Playback submenu of PopupMenu1; each item carries its key.
  QMenu* mnuPlayback = nullptr;
  QMenu* mnuSpeed = nullptr;
  QAction* Faster1 = nullptr;
  QAction* Slower1 = nullptr;
  QAction* NormalSpeed1 = nullptr;
  QList<QAction*> SpeedItems;  // one of each of kSpeedSteps, the speed now checked
  QAction* NextFrame1 = nullptr;
  QAction* PreviousFrame1 = nullptr;
  QAction* AudioLater1 = nullptr;
  QAction* AudioEarlier1 = nullptr;
  QAction* SubtitlesLater1 = nullptr;
  QAction* SubtitlesEarlier1 = nullptr;
  QMenu* mnuLoop = nullptr;
  QAction* LoopA1 = nullptr;
  QAction* LoopB1 = nullptr;
  QAction* LoopClear1 = nullptr;
  QAction* LoopMark1 = nullptr;
  // The Chapters submenu of PopupMenu1: next, previous, then one item per chapter.
  QMenu* mnuChapters = nullptr;
  QAction* NextChapter1 = nullptr;      // PgDown
  QAction* PreviousChapter1 = nullptr;  // PgUp
  QList<QAction*> ChapterItems;         // in the file's order, the one playing checked
  QAction* StartOver1 = nullptr;  // Home
  QAction* Resume1 = nullptr;     // checked: files resume where they were left (kept in the settings)
  // What the last change of speed, delay or loop was, over the picture.
  TOnScreenNote* OnScreenNote = nullptr;
  TFullScreen* FFullScreen = nullptr;
  // Why the last open or library load failed, or that there is no sound.
  TStatusLine* StatusLine = nullptr;
  // The recent files, under the Open button.
  QMenu* mnuRecent = nullptr;
  // The Playlist submenu of PopupMenu1 and the panel it shows.
  QMenu* mnuPlaylist = nullptr;
  QAction* ShowPlaylist1 = nullptr;   // Ctrl+L, checked while the panel shows
  QAction* NextEntry1 = nullptr;      // N
  QAction* PreviousEntry1 = nullptr;  // P
  QAction* LoopNone1 = nullptr;
  QAction* LoopList1 = nullptr;
  QAction* LoopFile1 = nullptr;
  TPlaylistPanel* PlaylistPanel = nullptr;

 private:
  std::unique_ptr<TFFPlayer> FFPlayer;
  std::unique_ptr<TPlayerSettings> FSettings;
  std::unique_ptr<TDesktopLink> FDesktop;
  TPlaylist FPlaylist;
  QStringList FStartInputs;  // the command line's files when they make a list
  bool FEntryOpening = false;   // the open under way is the playlist's
  bool FPlayingEntry = false;   // the open file is the playlist's current entry
  int FFailedInARow = 0;        // entries that could not be opened since one could
  int FEntryStep = 1;           // where to go past an entry that cannot be opened: +1 on, -1 back
  bool FAdvanceDue = false;     // an entry ended; the next one opens once the end's report is over
  int FQueuedEntry = TPlaylist::kNone;  // queued to play on from the open entry's end; kNone: none
  int FQueuedLogBlocks = 0;             // the log's length when it was queued
  std::unique_ptr<TResumeStore> FResume;
  std::unique_ptr<TTrackMenus> FTrackMenus;
  QByteArray FPlayingFile;  // the open file's key in FResume; empty: none
  TAnchorLayout FLayout;
  bool FAdvanced = false;
  bool FSdlVideo = false;  // --sdl-video: SDL draws into the panel's X window
  bool FStartSubtitles = false;  // --subtitles, for the command line's file only
  QString FStartSubtitleFile;    // --sub FILE, likewise
  QString FLibraryFolder;
  QString FLastFile;
  QUrl FWebAddress;
  int FVideoFrameWidth = 0;
  int FVideoFrameHeight = 0;
  std::int64_t FDuration = 0;
  std::int64_t FPosition = 0;  // last reported position, for the seek keys
  // A key seek not yet on screen: the next press counts from its target, so
  // a held arrow key moves on steadily instead of asking the same place again.
  std::int64_t FSeekTarget = kst::kNoValue;
  std::chrono::steady_clock::time_point FSeekAskedAt;
  bool FUpdating = false;
  bool FLoadingLibraries = false;
  QWidget* FRenderControl = nullptr;
  // The open OpenIntoPanel began, until its result is served.
  struct TPendingOpen {
    QString FileName;
    int LogBlocks = 0;             // the log's length when it began
    std::function<void()> Opened;  // the caller's part once the file is open
  };
  std::optional<TPendingOpen> FPendingOpen;
  // An open still going after this long is told on the status line; a quick
  // one changes nothing on the screen until its result.
  QTimer* FOpeningNote = nullptr;
  QAction* FCheckedItem = nullptr;  // the zoom menu's one check mark
  std::int64_t FLoopA = -1, FLoopB = -1;  // the A-B loop's ends (µs; -1: none)
  int FStatusRow = 0;  // height of the status line's row at the bottom (0: none)
  QImage FIcon;  // read by the hook on the decoding thread; never changed after start-up
};

}  // namespace kst
