// TPlayerCore: what the public component (kestrune/player.h) is made of. It
// is the engine's host: it owns the engine of one open file (TPlaybackEngine,
// which reaches it through the narrow IPlaybackHost seam), the play thread
// that runs the engine's play loop, the opener thread of an asynchronous
// open, the probe that describes the file, and the queue that carries the
// events to the user-interface thread.
//
// The guard: the public operations hold playbackGuard_ while they use the
// engine, and CloseEngine holds it while it takes the engine away, so a play
// thread that closes the engine on its own never frees it under an operation
// of the host. Nothing is logged and no handler runs with the guard held:
// log lines are queued, and the operations hold the event queue so that the
// handlers run after them (THoldEvents).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback/playback_engine.h"
#include "engine/playback/playback_host.h"
#include "engine/player/host_events.h"
#include "engine/player/player_probe.h"
#include "engine/player/queued_file.h"
#include "kestrune/player.h"

namespace kst {

class TPlayThread;

class TPlayerCore {
 public:
  explicit TPlayerCore(TCustomPlayer& owner);
  ~TPlayerCore();
  TPlayerCore(const TPlayerCore&) = delete;
  TPlayerCore& operator=(const TPlayerCore&) = delete;

  // Live settings, read by engine threads.
  std::atomic<TAudioVolume> AudioVolume{128};
  std::atomic<bool> Mute{false};
  std::atomic<bool> Hook{false};
  std::atomic<int> ScreenWidth{0};
  std::atomic<int> ScreenHeight{0};
  std::atomic<int> SubtitleDelayMs{0};
  std::atomic<double> Speed{1.0};
  std::atomic<int> AudioDelayMs{0};
  const std::string Version = "1.2a";
  // Where pictures go, read at Open (kestrune/video_frame.h).
  std::atomic<TVideoOutput> VideoOutput{voSdl};

  // The public operations (kestrune/player.h says what each does).
  bool Open(const std::string& fileName, TWindowHandle hostWindow);
  bool OpenAsync(const std::string& fileName, TWindowHandle hostWindow);
  bool Opening() const;
  void Stop(bool wait);
  void Pause();
  void PauseResume();
  void Seek(std::int64_t positionUs);
  bool QueueNext(const std::string& fileName);
  std::string QueuedNext() const;
  TBitmap& CurrentPicture(std::int64_t& APTS);
  void SetOnVideoFrame(TVideoFrameEvent handler);
  TVideoFramePtr CurrentVideoFrame() const;
  int StreamIndex(TStreamKind kind) const;
  void SetStreamIndex(TStreamKind kind, int index);
  std::vector<TExternalTrack> ExternalSubtitleTracks() const;
  bool AddSubtitleFile(const std::string& path);
  void SetSubtitleDelay(int milliseconds);
  void SetSpeed(double speed);
  void SetAudioDelay(int milliseconds);
  // StepForward (Forward) / StepBackward.
  void Step(bool forward);
  // B not after A clears the loop.
  void SetABLoop(std::int64_t aUs, std::int64_t bUs);
  bool ABLoop(std::int64_t& aUs, std::int64_t& bUs) const;
  // Chapters (player_chapters.cpp).
  std::vector<TChapter> Chapters() const;
  int CurrentChapter() const;
  bool SeekChapter(int index);
  // NextChapter (Forward) / PreviousChapter: the index moved to, or -1.
  int StepChapter(bool forward);
  std::int64_t Position() const { return position_.load(std::memory_order_relaxed); }
  std::int64_t Duration() const;
  TPlayState PlayState() const { return playState_.load(std::memory_order_relaxed); }
  bool Paused() const;
  bool Opened() const;
  std::vector<TStreamInfo> Streams() const;
  bool PlayingWithoutSound() const;
  std::string LastError() const;
  TStatistics GetStatistics() const;
  TWindowHandle HostWindow() const { return hostWindow_.load(std::memory_order_relaxed); }
  TMediaProbe& Probe() { return probe_; }
  void HostResized(int width, int height);
  void HostExposed();
  void Log(TLogType kind, const std::string& message, bool setLastError);

  // ---- For the library's own tests
  // The open file's engine (null: none); valid while the file stays open.
  TPlaybackEngine* Engine() const {
    std::lock_guard guard(playbackGuard_);
    return playback_.get();
  }
  // How long the play thread waits for a position handler. A test that
  // reads what the play thread draws from its position handler makes it
  // wait for every handler, so that the picture stands still meanwhile.
  void SetPositionWait(std::chrono::milliseconds wait) { positionWait_.store(wait.count()); }

  // ---- The play thread's part
  // A state is reported: kept as the latest and queued for the host.
  void ReportState(TPlayState state);
  // At the end of its loop: the engine closes and SDL goes.
  void CloseEngine();
  // When its loop has ended: the queued file takes the ended one's place
  // (psEnd of the ended file if it was not told yet, its engine closed, the
  // next one's described to the host) and is returned to play on; null when
  // no switch was asked for (the loop ended for a stop). Running, the engine
  // whose loop ended, is returned to run its loop again when the queue was
  // emptied or replaced after the switch was asked for: it stays at its end.
  TPlaybackEngine* SwitchToQueued(TPlaybackEngine& running);

 private:
  class THost;
  // Every handler runs through here: a handler's exception becomes a log line.
  void Deliver(const THostEvent& event);
  void ReportHandlerFailure(const THostEvent& event, const std::string& text);
  void SetLastError(const std::string& text);
  // The engine options of the next file; false (logged) when a setting is wrong.
  bool MakeOptions(const std::string& fileName, TWindowHandle hostWindow, TPlaybackOptions& options);
  // Common to both opens: the checks, the stop of what plays, the options
  // of the file (false, logged, when one cannot be opened now).
  bool PrepareOpen(const std::string& fileName, TWindowHandle hostWindow, TPlaybackOptions& options);
  // The input is open: the host describes it, reading starts, the play thread runs.
  bool FinishOpen(std::shared_ptr<TPlaybackEngine> engine, TWindowHandle hostWindow);
  void ReportFileOpened(TPlaybackEngine& engine);
  // The serve of an asynchronous open's result.
  void CompleteOpen(std::int64_t serial, bool success);
  // Stop's part for an asynchronous open not served yet: cancelled.
  void CancelOpen();
  void DetachProbe();

  // ---- The queued next file (queued_file.cpp)
  struct TQueued {
    enum TState { Opening, Ready, Failed };
    std::int64_t Serial = 0;
    std::string Name;
    TQueuedEngine Opened;
    TState State = Opening;
    bool FailureTold = false;
    // Described before reading starts, as an Open does.
    std::vector<TStreamInfo> Streams;
    std::vector<TChapter> Chapters;
    std::int64_t DurationUs = -1;
  };
  // What the engines see of this component.
  IPlaybackHost& HostSeam();
  // The open file reaches its end (play thread), before psEnd is told.
  void NoteFileEnded();
  // The open file reported psEnd (play thread): the queued file is switched
  // to, or its failure told, unless the sound's hand-over will switch or a
  // seek came since.
  void QueuedFileEnded();
  // The opener's part once the queued input is open or has failed.
  void QueuedOpened(std::int64_t serial, bool success);
  // The queued engine is armed to follow on the open file's device (queueMutex_ held).
  bool ArmQueued();
  // The play loop ends so that the queued file can play (any thread).
  void RequestSwitch(TPlaybackEngine& current);
  // Its failure goes to the host after the open file's end (queueMutex_ held).
  void TellQueuedFailure();
  // Closes the queued engine, if any; the queue is empty afterwards (not on its opener).
  void DiscardQueued();
  // The served result of a queued file: the switch's OnFileOpen and
  // OnOpenResult(true), or its failure's OnOpenResult(false).
  void CompleteQueued(std::int64_t serial, bool success);

  TCustomPlayer& owner_;
  std::unique_ptr<THost> host_;  // what the engine sees of this component
  THostEvents events_;
  TPlayerProbe probe_;
  std::unique_ptr<TPlayThread> playThread_;
  // The engine of the open file; null when none. Set by FinishOpen, cleared by
  // CloseEngine, both under playbackGuard_. A wait that releases the guard
  // (a pause waiting for a seek) holds a reference of its own.
  std::shared_ptr<TPlaybackEngine> playback_;
  mutable std::mutex playbackGuard_;
  TStatistics lastStatistics_;            // guarded by playbackGuard_
  std::vector<TStreamInfo> streams_;      // guarded by playbackGuard_
  std::int64_t durationUs_ = -1;          // guarded by playbackGuard_
  std::vector<TChapter> chapters_;        // guarded by playbackGuard_
  // The newest chapter jump and when it was asked: the next one counts from
  // there while its picture may still be coming (-1: none). Guarded by
  // playbackGuard_.
  std::int64_t chapterJumpUs_ = -1;
  std::chrono::steady_clock::time_point chapterJumpAt_;
  // The snapshot's conversions: its bitmap is what CurrentPicture returns.
  std::unique_ptr<TSnapshotBuffer> snapshot_;
  std::atomic<TWindowHandle> hostWindow_{0};
  std::atomic<std::int64_t> position_{-1};
  std::atomic<std::int64_t> positionWait_;  // ms
  std::atomic<TPlayState> playState_{psStop};
  // Set by the destructor so that nothing is reported during teardown.
  std::atomic<bool> silenced_{false};
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
  // voHost: the host's picture handler, and the frame on the host's screen
  // (null: none) for CurrentVideoFrame from any thread. The play thread
  // takes a reference to the handler for each picture.
  mutable std::mutex shownFrameMutex_;
  std::shared_ptr<const TVideoFrameEvent> onVideoFrame_;  // guarded by shownFrameMutex_
  TVideoFramePtr shownFrame_;                             // guarded by shownFrameMutex_

  // ---- An asynchronous open (user-interface thread)
  std::shared_ptr<TPlaybackEngine> opening_;  // its engine until its result is served
  std::thread opener_;                        // waits for the input on its behalf
  TWindowHandle openingWindow_ = 0;
  std::int64_t openSerial_ = 0;   // of the newest OpenAsync
  bool openPending_ = false;      // a result is still to be delivered
  // Open is running on the user-interface thread (a handler it runs may not open again).
  bool inOpen_ = false;

  // ---- The queued next file
  mutable std::mutex queueMutex_;  // taken before playbackGuard_ where both are held
  std::unique_ptr<TQueued> queued_;  // guarded by queueMutex_
  std::thread queueOpener_;          // guarded by queueMutex_; waits for the queued input
  std::int64_t queueSerial_ = 0;     // guarded by queueMutex_: of the newest QueueNext
  // The open file reported psEnd since it opened or was last sought.
  bool fileEnded_ = false;  // guarded by queueMutex_
  // The play loop was ended for the switch to the queued file.
  std::atomic<bool> switchWanted_{false};
  // Stop has begun: no switch installs the queued file any more.
  std::atomic<bool> stopping_{false};
  // The queued file the open one came from (0: opened by Open or OpenAsync).
  std::int64_t playingSerial_ = 0;  // guarded by playbackGuard_
};

// The component's core, for the library's own programs and tests.
struct TPlayerAccess {
  static TPlayerCore& Core(TCustomPlayer& player) { return *player.core_; }
};

}  // namespace kst
