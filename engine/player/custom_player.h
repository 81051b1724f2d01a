// TCustomPlayer / TFFPlayer: the player component. It is the engine's host:
// it owns the engine of one open file (TPlaybackEngine, which reaches it
// through the narrow IPlaybackHost seam), the play thread that runs the engine's play loop, and
// the media probe that describes the file.
//
// Lifecycle:
//
//        Open()            read thread opened the file
//   No file ──────▶ Opening ─────────────────────────▶ Playing ◀──────┐
//      ▲              │ failed                  Pause()│  ▲ PauseResume()
//      │◀─────────────┘                                ▼  │           │
//      │                                            Paused ───────────┘
//      │  CloseEngine done (psStop)                    │ Stop()
//      └──────────────────────────── Closing ◀─────────┘ (also from Playing)
//
// Threads and events:
//   OnFileOpen   the caller of Open (user-interface thread), inside Open
//   OnState      psPlay/psStop/psEnd on the play thread; psPause/psResume on
//                the caller of Pause/PauseResume
//   OnPosition   user-interface thread; the play thread waits for the handler
//   OnLog        user-interface thread; the logging thread waits for it
//   OnHook       the video decoder thread, with the bitmap's canvas locked
// Settings that engine threads read live are atomics. Handlers of OnPosition
// and OnLog must not wait for the engine: the reporting thread is blocked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/playback/playback_engine.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/util/bitmap.h"

namespace kst {

class TPlayThread;
class TAVProbe;

class TCustomPlayer;
using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using THookEvent = std::function<void(TCustomPlayer* Sender, TBitmap& ABitmap, std::int64_t APTS)>;
using TLogEvent = std::function<void(TCustomPlayer* Sender, TLogType AType, const std::string& AMsg)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, std::int64_t APTS)>;

class TCustomPlayer {
 public:
  TCustomPlayer();
  virtual ~TCustomPlayer();  // Destroy
  TCustomPlayer(const TCustomPlayer&) = delete;
  TCustomPlayer& operator=(const TCustomPlayer&) = delete;

  // ---- Published settings (set by the host; atomics where engine threads read them live)
  std::string About;
  const std::string& Version() const { return version_; }
  TAudioVolume AudioVolume() const { return audioVolume_.load(std::memory_order_relaxed); }
  void SetAudioVolume(int v) { audioVolume_.store(static_cast<TAudioVolume>(v < 0 ? 0 : (v > 128 ? 128 : v)), std::memory_order_relaxed); }
  bool Mute() const { return mute_.load(std::memory_order_relaxed); }
  void SetMute(bool v) { mute_.store(v, std::memory_order_relaxed); }
  bool Hook() const { return hook_.load(std::memory_order_relaxed); }
  void SetHook(bool v) { hook_.store(v, std::memory_order_relaxed); }
  // Read at Open only.
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  // No audio device: play on without sound (true), or leave the sound out
  // as a stream that failed to open (false).
  bool SilentWithoutDevice = true;
  int FrameWidth = 0;
  int FrameHeight = 0;
  // Longest wait for a network input's next bytes, opening included, before
  // it fails as an I/O error; 0 waits as long as the server takes.
  int NetworkTimeoutMs = 10000;
  // Where Seek lands: on the target (precise, the default) or on the keyframe
  // at or before it (faster, for scrubbing). Read by every Seek.
  TSeekMode SeekMode = smPrecise;
  // Surface size: set by the host through OnFileOpen, overwritten by the play thread on a resize.
  int ScreenWidth() const { return screenWidth_.load(std::memory_order_relaxed); }
  int ScreenHeight() const { return screenHeight_.load(std::memory_order_relaxed); }
  void SetScreenSize(int w, int h) {
    screenWidth_.store(w, std::memory_order_relaxed);
    screenHeight_.store(h, std::memory_order_relaxed);
  }

  // ---- Published events (assign before Open)
  TFileOpenEvent OnFileOpen;
  THookEvent OnHook;
  TLogEvent OnLog;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;

  // ---- Public operations (user-interface thread)
  bool LibrariesLoaded() const;
  bool LoadLibraries(const std::string& folder);
  bool Open(const std::string& fileName, TWindowHandle hostWindow);
  void Stop(bool wait = true);
  void Pause();
  void PauseResume();
  void Seek(std::int64_t positionUs);
  // The picture on screen as a bitmap (owned by the component, reused by the
  // next call), empty when there is none; APTS gets its time or -1.
  TBitmap& CurrentPicture();
  TBitmap& CurrentPicture(std::int64_t& APTS);

  int VideoStreamIndex() const;
  void SetVideoStreamIndex(int index);
  int AudioStreamIndex() const;
  void SetAudioStreamIndex(int index);
  int SubtitleStreamIndex() const;
  void SetSubtitleStreamIndex(int index);
  // The subtitle files found beside the open file, after its own streams:
  // each with the stream index SetSubtitleStreamIndex takes.
  // Index, FileName (without the folder), Language (from the name's suffix;
  // empty without one).
  using TExternalTrack = TSubtitleFileTrack;
  std::vector<TExternalTrack> ExternalSubtitleTracks() const;
  // While a file plays: offers one more subtitle file and turns it on.
  // False when none plays or the file cannot be read (the reason logged).
  bool AddSubtitleFile(const std::string& path);
  // Milliseconds subtitles are shown later (negative: earlier), text and
  // bitmap alike; kept across files, changed live while one plays.
  int SubtitleDelay() const { return subtitleDelayMs_.load(); }
  void SetSubtitleDelay(int milliseconds);

  std::string LastError() const;
  // What the engine did with the open file, or with the last one once it is
  // closed (all zero before the first Open). Any thread, any time.
  TStatistics GetStatistics() const;
  TWindowHandle HostWindow() const { return hostWindow_; }
  TAVProbe& Probe() { return *probe_; }

  // The host window's client area changed size / needs a redraw: the host
  // forwards these (SDL sees no events of a foreign window). Any thread.
  void HostResized(int width, int height);
  void HostExposed();

  // True while a file is open (from a successful Open until its engine closed).
  bool Opened() const;
  // True while the open file's sound plays on the silent output, because no
  // audio device could be opened. Any thread.
  bool PlayingWithoutSound() const;
  // Logs through OnLog on the user-interface thread; SetLastError also keeps
  // the text as LastError (an error nobody hears is kept as well).
  void Log(TLogType kind, const std::string& message, bool setLastError);

  // Stream choice: the n-th stream of each kind (from 0; -1 none). Read by
  // Open, then back to 0, 0, -1 for the next file.
  int WantedAudioStream = 0, WantedVideoStream = 0, WantedSubtitleStream = -1;
  // Subtitle files offered with the next file, after those found beside it
  // (read by Open, then emptied).
  std::vector<std::string> SubtitleFiles;

  // Fixed engine options (the engine copies them at Open).
  // The encoding of subtitle files beside the video that are not UTF-8
  // (checked by byte-order mark and content), as iconv names it.
  std::string SubtitleFallbackEncoding = "WINDOWS-1252";
  int ScalerFlags = 4;  // SWS_BICUBIC
  const AVInputFormat* ForcedFormat = nullptr;
  int PixelFormat = -1;  // AV_PIX_FMT_NONE
  int SyncType = 0;      // audio master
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

 protected:
  friend class TPlayThread;
  class THost;
  void ReportState(TPlayState state);
  void ReportFileOpened();
  void ResetFileState();
  void SetLastError(const std::string& text);
  TPlaybackOptions MakeOptions(const std::string& fileName, TWindowHandle hostWindow) const;
  // Play thread, at the end of its loop: the engine closes and SDL goes.
  void CloseEngine();

  std::string version_ = "1.2a";
  std::atomic<TAudioVolume> audioVolume_{128};
  std::atomic<bool> mute_{false};
  std::atomic<int> subtitleDelayMs_{0};
  std::atomic<bool> hook_{false};
  std::atomic<int> screenWidth_{0};
  std::atomic<int> screenHeight_{0};
  std::unique_ptr<THost> host_;  // what the engine sees of this component
  std::unique_ptr<TAVProbe> probe_;
  std::unique_ptr<TPlayThread> playThread_;
  // The engine of the open file; null when none. Set by Open, cleared by
  // CloseEngine, both under playbackGuard_.
  // A wait that releases the guard (a pause waiting for a seek) holds a
  // reference of its own.
  std::shared_ptr<TPlaybackEngine> playback_;
  // The snapshot's conversions: its bitmap is what CurrentPicture returns.
  std::unique_ptr<TSnapshotBuffer> snapshot_;
  TWindowHandle hostWindow_ = 0;
  // Set by Destroy so that nothing is reported during teardown.
  std::atomic<bool> silenced_{false};
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
  TStatistics lastStatistics_;  // guarded by playbackGuard_
  // Held by the public operations while they use playback_, and by
  // CloseEngine while it clears it, so a play thread that closes the engine
  // on its own never frees the state under an operation of the host.
  mutable std::mutex playbackGuard_;
};

// The component as hosts place it; it publishes TCustomPlayer's settings.
class TFFPlayer : public TCustomPlayer {
 public:
  using TCustomPlayer::TCustomPlayer;
};

}  // namespace kst
