// TCustomPlayer / TFFPlayer: the player component. A host creates one,
// assigns its events and settings, and opens files into a window of its own
// (an X11 window id) or into one the component opens.
//
// Lifecycle:
//
//       Open() / OpenAsync()     the input is open
//   No file ──────▶ Opening ─────────────────────────▶ Playing ◀──────┐
//      ▲              │ failed, or Stop()       Pause()│  ▲ PauseResume()
//      │◀─────────────┘                                ▼  │           │
//      │                                            Paused ───────────┘
//      │  the file closed (psStop)                     │ Stop(), Open()
//      └──────────────────────────── Closing ◀─────────┘ (also from Playing)
//
// At the end of the file psEnd comes and the file stays open, at its end:
// a Seek plays on from there; Stop or the next Open closes it.
//
// Threads. The public operations are called on the user-interface thread
// (kestrune/main_thread.h: the thread that created the first component);
// those marked "any thread" may be called from any. Every event but OnHook
// and OnVideoFrame runs on the user-interface thread, when the host serves
// the hand-over (CheckSynchronize), in the order things happened:
//
//   OnFileOpen    inside Open (before it returns), or inside the serving of an
//                 OpenAsync's result, before OnOpenResult; the host sets the
//                 surface size there
//   OnOpenResult  once for every OpenAsync that returned true: success, or
//                 failure (LastError says why; also after Stop cancelled it);
//                 and once for a file queued with QueueNext, at its switch
//                 or when it failed
//   OnState       every state: psPlay when playback starts, psPause and
//                 psResume after Pause/PauseResume (or a step) changed it
//                 (before they return), psStep after a step has shown its
//                 picture, psEnd when the file played to its end, psStop
//                 last, when the file is closed (before Stop(true) returns)
//   OnPosition    the position on screen, about every picture; while the host
//                 serves nothing, positions are coalesced into the newest one
//   OnLog         every log line, in order; none is dropped
//   OnHook        the video decoder thread, with the bitmap's canvas locked,
//                 before the picture is shown; keep it short
//   OnVideoFrame  (voHost only) the play thread, at each picture's due time;
//                 keep it short (see SetOnVideoFrame)
//
// Engine threads never wait for a handler (OnHook aside): a host busy for a
// while gets its events late, while sound and pictures play on. A handler of
// a user-interface-thread event may call any operation of its component,
// Open and Stop included (a playlist
// opens the next file on psEnd, or queues it ahead with QueueNext so that it
// follows with no gap). OnHook and OnVideoFrame run on engine threads: they
// may call only the operations marked "any thread". A handler that throws is
// reported through OnLog with its message (an ltError line), and the events
// go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/bitmap.h"
#include "kestrune/export.h"
#include "kestrune/probe.h"
#include "kestrune/types.h"
#include "kestrune/video_frame.h"

namespace kst {

class TCustomPlayer;
class TPlayerCore;
struct TPlayerAccess;

using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using THookEvent = std::function<void(TCustomPlayer* Sender, TBitmap& ABitmap, std::int64_t APTS)>;
using TLogEvent = std::function<void(TCustomPlayer* Sender, TLogType AType, const std::string& AMsg)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, std::int64_t APTS)>;
using TOpenResultEvent = std::function<void(TCustomPlayer* Sender, bool ASuccess)>;

class KESTRUNE_API TCustomPlayer {
 public:
  TCustomPlayer();
  virtual ~TCustomPlayer();  // stops and closes the open file; no event comes during it
  TCustomPlayer(const TCustomPlayer&) = delete;
  TCustomPlayer& operator=(const TCustomPlayer&) = delete;

  // ---- Settings
  std::string About;
  // The component's version ("1.2a"); the library's is LibraryVersion().
  const std::string& Version() const;
  // Live, any thread.
  TAudioVolume AudioVolume() const;  // 0..128
  void SetAudioVolume(int volume);   // clamped to 0..128
  bool Mute() const;
  void SetMute(bool mute);
  bool Hook() const;  // OnHook is called only while this is true
  void SetHook(bool hook);
  // Read at Open only.
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;  // decode nothing for the screen (no video at all)
  // No audio device: play on without sound (true), or leave the sound out
  // as a stream that failed to open (false).
  bool SilentWithoutDevice = true;
  // Hints for raw inputs and capture devices (0: none).
  int FrameWidth = 0;
  int FrameHeight = 0;
  // Longest wait for a network input's next bytes, opening included, before
  // it fails as an I/O error; 0 waits as long as the server takes.
  int NetworkTimeoutMs = 10000;
  // Where Seek lands: on the target (precise, the default) or on the keyframe
  // at or before it (faster, for scrubbing). Read by every Seek.
  TSeekMode SeekMode = smPrecise;
  // The surface size: set by the host in OnFileOpen, changed by a resize. Any thread.
  int ScreenWidth() const;
  int ScreenHeight() const;
  void SetScreenSize(int width, int height);

  // ---- Events (assign before Open; see the threads above)
  TFileOpenEvent OnFileOpen;
  THookEvent OnHook;
  TLogEvent OnLog;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;
  TOpenResultEvent OnOpenResult;

  // ---- Operations (user-interface thread unless marked)
  // The media libraries are loaded at run time: from Folder when it holds
  // them, otherwise from the system's library path.
  bool LibrariesLoaded() const;
  bool LoadLibraries(const std::string& folder);
  // Opens FileName (a path or a URL) and starts playing it in HostWindow
  // (0: a window of the component's own). Returns when the input is open or
  // has failed: false with the reason in LastError (and OnLog). A file that
  // plays is stopped first.
  bool Open(const std::string& fileName, TWindowHandle hostWindow);
  // The same without waiting: returns at once, true when the open has
  // begun; the result comes as OnOpenResult (after OnFileOpen on success).
  // Stop cancels an open in progress.
  bool OpenAsync(const std::string& fileName, TWindowHandle hostWindow);
  // True from OpenAsync until its result is served.
  bool Opening() const;
  // User-interface thread, both. The file to play when the open one ends (a
  // path or a URL), for a list played without gaps. It is opened ahead in the background while the
  // open one plays, with the settings an Open would read now (and the
  // stream wishes and SubtitleFiles, which then go back to their defaults).
  // When the open file ends, the queued one takes its place: its sound
  // follows the last sample of the open one's on the same device, with no
  // gap, when both play at the same sample rate and channel count after
  // conversion (otherwise the device is opened anew, as an Open at the end
  // would); pictures follow as soon as its window is made. Events then
  // come in this order: psEnd for the ended file (once), OnFileOpen,
  // OnOpenResult(true) and psPlay for the next; Position, Duration,
  // Streams, Probe and GetStatistics tell of the next file from the switch
  // on. A queued file that cannot be opened leaves the open file ending as
  // it does without one (psEnd, the file stays open at its end); then an
  // ltError line says why, LastError keeps it and OnOpenResult(false) comes.
  // A later call replaces the queued file, an empty name clears it; Stop
  // and Open clear it too, while a Seek in the open file keeps it (the end
  // the seek leaves is not the end). False without an open file (the
  // queue stays empty) or when a setting read for it is wrong (logged).
  bool QueueNext(const std::string& fileName);
  // The queued file's name; empty when none is queued (or its failure was told).
  std::string QueuedNext() const;
  // Closes the open file (or cancels an open in progress). Wait: returns
  // once it is closed and psStop has been delivered.
  void Stop(bool wait = true);
  void Pause();
  void PauseResume();
  // Moves to PositionUs (microseconds from the file's start); the position
  // is clamped to the file. Any number of seeks may be asked for in a row:
  // the newest wins.
  void Seek(std::int64_t positionUs);
  // The picture on screen as a bitmap (owned by the component, reused by the
  // next call), empty when there is none; APTS gets its time or -1.
  TBitmap& CurrentPicture();
  TBitmap& CurrentPicture(std::int64_t& APTS);

  // The stream of each kind that plays (-1: none); setting one switches to
  // it (-1 turns subtitles off).
  int VideoStreamIndex() const;
  void SetVideoStreamIndex(int index);
  int AudioStreamIndex() const;
  void SetAudioStreamIndex(int index);
  int SubtitleStreamIndex() const;
  void SetSubtitleStreamIndex(int index);
  // The subtitle files found beside the open file (or added), after its own
  // streams: each with the stream index SetSubtitleStreamIndex takes.
  std::vector<TExternalTrack> ExternalSubtitleTracks() const;
  // While a file plays: offers one more subtitle file and turns it on.
  // False when none plays or the file cannot be read (the reason logged).
  bool AddSubtitleFile(const std::string& path);
  // Milliseconds subtitles are shown later (negative: earlier), text and
  // bitmap alike; kept across files, changed live while one plays. Any thread.
  int SubtitleDelay() const;
  void SetSubtitleDelay(int milliseconds);

  // ---- Speed, stepping, audio delay and the A-B loop
  // The playback speed, kMinSpeed to kMaxSpeed (clamped; 1 is normal): the
  // sound is stretched in time with its pitch kept, the pictures and the
  // position follow it; at a speed the machine cannot decode, pictures are
  // dropped, never the sound. Kept across files, changed live. Any thread.
  static constexpr double kMinSpeed = 0.25;
  static constexpr double kMaxSpeed = 4.0;
  double Speed() const;
  void SetSpeed(double speed);
  // Milliseconds the sound is played later than the pictures (negative:
  // earlier). Kept across files, changed live. Any thread.
  int AudioDelay() const;
  void SetAudioDelay(int milliseconds);
  // While a file is open: playback pauses (if it plays; psPause as Pause
  // reports it) and the next picture is shown, with the position following
  // it and the sound silent; OnState reports psStep once it is on screen.
  // StepBackward shows the picture before the one on screen (a precise
  // seek; nothing at the first picture, nor on an input that cannot seek).
  // A step asked while the last is still on its way is merged into it, so a
  // held key steps as fast as pictures come and never piles steps up. At
  // the end of the file, or without pictures, a step only pauses. Paused()
  // stays true; PauseResume plays on from the stepped picture, the sound
  // with it (a precise seek there first).
  void StepForward();
  void StepBackward();
  // Repeats the stretch from A to B (microseconds from the file's start):
  // when the position reaches B, playback goes back to A by a precise seek,
  // until the loop is cleared or another file opens. B not after A clears
  // it; B past the end stands at the end. Without an open file, or on an
  // input that cannot seek, nothing is set. A loop may be set while paused;
  // it acts only while playing. Any thread.
  void SetABLoop(std::int64_t aUs, std::int64_t bUs);
  void ClearABLoop();
  // True with A and B while a loop is set. Any thread.
  bool ABLoop(std::int64_t& aUs, std::int64_t& bUs) const;

  // ---- Where pictures go
  // voSdl (the default): SDL draws into HostWindow or a window of its own.
  // voHost: no SDL window, renderer or video subsystem is made; each picture
  // is handed to OnVideoFrame instead, and nothing is drawn into the host
  // window given to Open (0 will do). Read at Open; set from any thread.
  TVideoOutput VideoOutput() const;
  void SetVideoOutput(TVideoOutput output);
  // voHost's pictures. The handler runs on the play thread (not the
  // user-interface thread), at each picture's due time, in order, once per
  // picture shown: a step, a seek's first picture and the redraw of a paused
  // picture after a subtitle change each count as one. Keep it short: take
  // the reference and return (a Qt host stores it and calls update()). The
  // host may keep a frame as long as it likes; the engine decodes into other
  // memory meanwhile (holding more than a few costs memory, never
  // correctness). No frame comes after psStop: the host blanks its view on
  // psStop. The surface size (SetScreenSize, HostResized) stays the host's:
  // a file without pictures is drawn as its waveform at that size. The
  // snapshot, OnHook, the statistics and the timing are the same on both
  // outputs. Assign before Open (user-interface thread).
  void SetOnVideoFrame(TVideoFrameEvent handler);
  // The picture on screen now, null when there is none. With voHost the
  // frame last handed to OnVideoFrame; with voSdl a copy of the picture
  // made for this call. Any thread.
  TVideoFramePtr CurrentVideoFrame() const;

  // ---- Chapters
  // The open file's chapters (Matroska, MP4...) in order of start, read when
  // it opened (a queued file's from the switch on); empty without chapters
  // or without a file. Any thread.
  std::vector<TChapter> Chapters() const;
  // The index of the chapter at Position(): the last one starting at or
  // before it; -1 without chapters, without a position yet, or before the
  // first. Any thread.
  int CurrentChapter() const;
  // Moves to the start of chapter Index by a precise seek, whatever
  // SeekMode says (a keyframe before it would lie in the chapter before).
  // False, doing nothing, without a file or with no such chapter.
  // User-interface thread, as are the two below.
  bool SeekChapter(int index);
  // Moves to the next chapter's start / back: to the start of the chapter
  // playing once more than 2 s of it played, otherwise to the one before
  // (the first restarts). They count from the chapter they last moved to
  // while its picture is still coming, so a quick second press goes one
  // further. Return the index moved to; -1, doing nothing, where there is
  // no chapter that way (or no file).
  int NextChapter();
  int PreviousChapter();

  // ---- Queries (any thread, any time; no event needed)
  // The position on screen in microseconds from the file's start (-1: none yet).
  std::int64_t Position() const;
  // The open file's duration in microseconds (-1: unknown, or no file).
  std::int64_t Duration() const;
  // The latest state: psPlay (also after psResume), psPause, psEnd, or psStop
  // when no file is open.
  TPlayState PlayState() const;
  bool Paused() const;
  // True while a file is open (from a successful open until it closed).
  bool Opened() const;
  // Every stream of the open file, then the subtitle files beside it, in
  // stream-index order; empty without a file.
  std::vector<TStreamInfo> Streams() const;
  // True while the open file's sound plays on the silent output, because no
  // audio device could be opened or the one playing was removed.
  bool PlayingWithoutSound() const;
  std::string LastError() const;
  // What the engine did with the open file, or with the last one once it is
  // closed (all zero before the first Open).
  TStatistics GetStatistics() const;
  TWindowHandle HostWindow() const;
  // The open file's media probe (user-interface thread).
  TMediaProbe& Probe();

  // The host window's client area changed size / needs a redraw: the host
  // forwards these (the component sees no events of a foreign window). Any thread.
  void HostResized(int width, int height);
  void HostExposed();

  // Logs through OnLog; SetLastError also keeps the text as LastError (an
  // error nobody hears is kept as well). Any thread.
  void Log(TLogType kind, const std::string& message, bool setLastError);

  // Stream choice for the next Open: the n-th stream of each kind (from 0;
  // -1 none). Read by Open, then back to 0, 0, -1.
  int WantedAudioStream = 0, WantedVideoStream = 0, WantedSubtitleStream = -1;
  // Subtitle files offered with the next file, after those found beside it
  // (read by Open, then emptied).
  std::vector<std::string> SubtitleFiles;

  // ---- Fixed engine options (read at Open)
  // The encoding of subtitle files beside the video that are not UTF-8
  // (checked by byte-order mark and content), as iconv names it.
  std::string SubtitleFallbackEncoding = "WINDOWS-1252";
  TScaler ScalerFlags = skBicubic;
  // An input format forced by name ("rawvideo", "v4l2", "mpegts"); empty:
  // found from the file. An unknown name fails Open.
  std::string ForcedFormat;
  // The pixel format of a raw input by name ("yuv420p"); empty: none.
  std::string PixelFormat;
  int SyncType = 0;  // 0: the sound is the master clock; otherwise the pictures
  int DebugFlags = 0;
  int WorkaroundBugs = 1;
  int LowResolution = 0, IdctAlgorithm = 0;
  int SkipFrame = 0, SkipIdct = 0, SkipLoopFilter = 0;
  int ErrorRecognition = 1;
  int ErrorConcealment = 3;
  bool ReorderPts = false;
  // Timing: see TSyncCorrection; late pictures dropped; decoding threads
  // (0: as many as the decoder wants, 1: one).
  TSyncCorrection SyncCorrection = scPerPicture;
  bool DropLatePictures = true;
  int DecoderThreads = 0;

 private:
  friend struct TPlayerAccess;  // the library's own programs and tests
  std::unique_ptr<TPlayerCore> core_;
};

// The component as hosts place it; it publishes TCustomPlayer's settings.
class KESTRUNE_API TFFPlayer : public TCustomPlayer {
 public:
  using TCustomPlayer::TCustomPlayer;
};

}  // namespace kst
