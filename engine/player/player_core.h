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

  // The public operations (kestrune/player.h says what each does).
  bool Open(const std::string& fileName, TWindowHandle hostWindow);
  bool OpenAsync(const std::string& fileName, TWindowHandle hostWindow);
  bool Opening() const;
  void Stop(bool wait);
  void Pause();
  void PauseResume();
  void Seek(std::int64_t positionUs);
  TBitmap& CurrentPicture(std::int64_t& APTS);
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

  // ---- An asynchronous open (user-interface thread)
  std::shared_ptr<TPlaybackEngine> opening_;  // its engine until its result is served
  std::thread opener_;                        // waits for the input on its behalf
  TWindowHandle openingWindow_ = 0;
  std::int64_t openSerial_ = 0;   // of the newest OpenAsync
  bool openPending_ = false;      // a result is still to be delivered
  // Open is running on the user-interface thread (a handler it runs may not open again).
  bool inOpen_ = false;
};

// The component's core, for the library's own programs and tests.
struct TPlayerAccess {
  static TPlayerCore& Core(TCustomPlayer& player) { return *player.core_; }
};

}  // namespace kst
