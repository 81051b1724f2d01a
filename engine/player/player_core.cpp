// The component's inside: its operations on the user-interface thread, the
// host side of the engine's seam (events queued for the host, settings read
// live), and both ways of opening a file. The play thread lives in
// play_thread.cpp.
#include "engine/player/player_core.h"

#include <algorithm>
#include <cmath>
#include <exception>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/binding/ass_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/control.h"
#include "engine/player/play_thread.h"
#include "engine/player/stream_list.h"
#include "engine/probe/chapter_list.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {

// How long the play thread waits for a position handler before it plays on:
// a host that keeps up sees every position before the next picture, a busy
// one costs the pictures no more than this once.
constexpr auto kPositionWait = std::chrono::milliseconds(10);

// Waits while a seek request is pending, serving hand-overs meanwhile: the
// read thread may be waiting for this thread while it seeks. The guard is
// released meanwhile, so the engine may go: returns with the guard held and
// the current engine (null when it went).
TPlaybackEngine* EngineAfterPendingSeek(std::unique_lock<std::mutex>& guard,
                                        const std::shared_ptr<TPlaybackEngine>& playback) {
  for (;;) {
    // The wait's own reference keeps the engine alive if the file closes meanwhile.
    std::shared_ptr<TPlaybackEngine> pb = playback;
    if (!pb || !pb->SeekPending()) return pb.get();
    guard.unlock();
    pb->WaitSeekDone();
    guard.lock();
  }
}

int ScalerFlagsOf(TScaler scaler) {
  switch (scaler) {
    case skFastBilinear:
      return SWS_FAST_BILINEAR;
    case skBilinear:
      return SWS_BILINEAR;
    case skPoint:
      return SWS_POINT;
    case skArea:
      return SWS_AREA;
    case skLanczos:
      return SWS_LANCZOS;
    case skBicubic:
      break;
  }
  return SWS_BICUBIC;
}

}  // namespace

// What the engine sees of the component: events are queued for the host's
// user-interface thread, settings are read live.
class TPlayerCore::THost final : public IPlaybackHost {
 public:
  THost(TPlayerCore& core, TCustomPlayer& owner) : core_(core), owner_(owner) {}

  void Log(TLogType kind, const std::string& message, bool setLastError) override {
    core_.Log(kind, message, setLastError);
  }
  void SetLastError(const std::string& text) override { core_.SetLastError(text); }
  void ReportPosition(std::int64_t positionUs) override {
    core_.position_.store(positionUs, std::memory_order_relaxed);
    if (!owner_.OnPosition || core_.silenced_.load()) return;
    core_.events_.PostPosition(positionUs, std::chrono::milliseconds(core_.positionWait_.load()));
  }
  void ReportState(TPlayState state) override {
    // The end is noted before the host hears of it: a seek the host makes
    // on hearing psEnd comes after it, and the queued file waits on.
    if (state == psEnd) core_.NoteFileEnded();
    core_.ReportState(state);
    // The queued file follows the one that ended.
    if (state == psEnd) core_.QueuedFileEnded();
  }
  TAudioVolume AudioVolume() const override { return core_.AudioVolume.load(std::memory_order_relaxed); }
  bool Mute() const override { return core_.Mute.load(std::memory_order_relaxed); }
  void GetScreenSize(int& width, int& height) const override {
    width = core_.ScreenWidth.load(std::memory_order_relaxed);
    height = core_.ScreenHeight.load(std::memory_order_relaxed);
  }
  void SetScreenSize(int width, int height) override {
    core_.ScreenWidth.store(width, std::memory_order_relaxed);
    core_.ScreenHeight.store(height, std::memory_order_relaxed);
  }
  // Nothing is offered once the component is being destroyed.
  bool HookActive() const override {
    return core_.Hook.load(std::memory_order_relaxed) && owner_.OnHook && !core_.silenced_.load();
  }
  void CallHook(TBitmap& bitmap, std::int64_t ptsUs) override { owner_.OnHook(&owner_, bitmap, ptsUs); }
  bool LogListened() const override { return static_cast<bool>(owner_.OnLog); }
  // The play thread hands voHost's pictures here, in order.
  void PresentVideoFrame(const TVideoFramePtr& frame) override {
    std::shared_ptr<const TVideoFrameEvent> handler;
    {
      std::lock_guard lock(core_.shownFrameMutex_);
      core_.shownFrame_ = frame;
      handler = core_.onVideoFrame_;
    }
    if (!frame || !handler || !*handler || core_.silenced_.load()) return;
    try {
      (*handler)(&owner_, frame);
    } catch (const std::exception& e) {
      core_.Log(ltError, std::string("An event handler failed: ") + e.what(), false);
    } catch (...) {
      core_.Log(ltError, "An event handler failed.", false);
    }
  }

 private:
  TPlayerCore& core_;
  TCustomPlayer& owner_;
};

IPlaybackHost& TPlayerCore::HostSeam() { return *host_; }

TPlayerCore::TPlayerCore(TCustomPlayer& owner)
    : owner_(owner),
      host_(std::make_unique<THost>(*this, owner)),
      events_([this](const THostEvent& event) { Deliver(event); }),
      snapshot_(std::make_unique<TSnapshotBuffer>()),
      positionWait_(std::chrono::milliseconds(kPositionWait).count()) {
  // The creating thread is the one events go to.
  SetMainThread();
}

TPlayerCore::~TPlayerCore() {
  // Nothing is reported during teardown. The handlers stay assigned (an
  // engine thread may be reading them right now); the flag silences them.
  silenced_.store(true);
  Stop(true);
  events_.Close();
}

// ---- Events

void TPlayerCore::Deliver(const THostEvent& event) {
  if (event.Kind == THostEvent::OpenResult) {
    CompleteOpen(event.Value, event.Success);
    return;
  }
  if (silenced_.load()) return;
  try {
    switch (event.Kind) {
      case THostEvent::LogLine:
        if (owner_.OnLog) owner_.OnLog(&owner_, event.LogType, event.Text);
        break;
      case THostEvent::StateChange:
        if (owner_.OnState) owner_.OnState(&owner_, event.State);
        break;
      case THostEvent::PositionReport:
        if (owner_.OnPosition) owner_.OnPosition(&owner_, event.Value);
        break;
      case THostEvent::OpenResult:
        break;
    }
  } catch (const std::exception& e) {
    ReportHandlerFailure(event, std::string("An event handler failed: ") + e.what());
  } catch (...) {
    ReportHandlerFailure(event, "An event handler failed.");
  }
}

void TPlayerCore::ReportHandlerFailure(const THostEvent& event, const std::string& text) {
  // The host hears of its handler's failure; a failing log handler only
  // leaves the text as the last error (telling it would fail again).
  if (event.Kind == THostEvent::LogLine)
    SetLastError(text);
  else
    Log(ltError, text, false);
}

void TPlayerCore::Log(TLogType kind, const std::string& message, bool setLastError) {
  const bool delivered = owner_.OnLog && !silenced_.load();
  if (setLastError || (kind == ltError && !delivered)) SetLastError(message);
  if (!delivered) return;
  events_.PostLog(kind, message);
  // A line the host logs on its own thread reaches its handler before Log
  // returns (after what was queued before it), unless an operation of the
  // component or a handler is running there: then right after it.
  if (IsMainThread()) events_.Serve();
}

void TPlayerCore::ReportState(TPlayState state) {
  // The latest state, for hosts that ask rather than listen.
  playState_.store(state == psResume ? psPlay : (state == psStep ? psPause : state), std::memory_order_relaxed);
  if (owner_.OnState && !silenced_.load()) events_.PostState(state);
}

std::string TPlayerCore::LastError() const {
  std::lock_guard lock(lastErrorMutex_);
  return lastError_;
}

void TPlayerCore::SetLastError(const std::string& text) {
  std::lock_guard lock(lastErrorMutex_);
  lastError_ = text;
}

// ---- Opening

bool TPlayerCore::MakeOptions(const std::string& fileName, TWindowHandle hostWindow, TPlaybackOptions& o) {
  const TCustomPlayer& p = owner_;
  o.FileName = fileName;
  o.HostWindow = hostWindow;
  o.DisableAudio = p.DisableAudio;
  o.DisableVideo = p.DisableVideo || p.DisableDisplay;
  o.DisableDisplay = p.DisableDisplay;
  o.SilentWithoutDevice = p.SilentWithoutDevice;
  o.WantedAudioStream = p.WantedAudioStream;
  o.WantedVideoStream = p.WantedVideoStream;
  o.WantedSubtitleStream = p.WantedSubtitleStream;
  o.SubtitleFallbackEncoding = p.SubtitleFallbackEncoding;
  o.SubtitleFiles = p.SubtitleFiles;
  o.SubtitleDelayMs = SubtitleDelayMs.load();
  o.Speed = Speed.load();
  o.AudioDelayMs = AudioDelayMs.load();
  o.FrameWidth = p.FrameWidth;
  o.FrameHeight = p.FrameHeight;
  o.NetworkTimeoutMs = p.NetworkTimeoutMs;
  o.ScalerFlags = ScalerFlagsOf(p.ScalerFlags);
  o.SyncType = p.SyncType;
  o.DebugFlags = p.DebugFlags;
  o.WorkaroundBugs = p.WorkaroundBugs;
  o.LowResolution = p.LowResolution;
  o.IdctAlgorithm = p.IdctAlgorithm;
  o.SkipFrame = p.SkipFrame;
  o.SkipIdct = p.SkipIdct;
  o.SkipLoopFilter = p.SkipLoopFilter;
  o.ErrorRecognition = p.ErrorRecognition;
  o.ErrorConcealment = p.ErrorConcealment;
  o.ReorderPts = p.ReorderPts;
  o.SyncCorrection = p.SyncCorrection;
  o.DropLatePictures = p.DropLatePictures;
  o.DecoderThreads = p.DecoderThreads;
  o.VideoOutput = VideoOutput.load(std::memory_order_relaxed);
  // Formats are named by the host; the engine takes FFmpeg's own.
  if (!p.ForcedFormat.empty()) {
    o.ForcedFormat = ff::av_find_input_format(p.ForcedFormat.c_str());
    if (!o.ForcedFormat) {
      Log(ltError, "Unknown input format: " + p.ForcedFormat, true);
      return false;
    }
  }
  if (!p.PixelFormat.empty()) {
    o.PixelFormat = ff::av_get_pix_fmt(p.PixelFormat.c_str());
    if (o.PixelFormat < 0) {
      Log(ltError, "Unknown pixel format: " + p.PixelFormat, true);
      return false;
    }
  }
  return true;
}

bool TPlayerCore::PrepareOpen(const std::string& fileName, TWindowHandle hostWindow, TPlaybackOptions& options) {
  if (inOpen_) {
    // A handler run by Open itself (a log line of the opening) cannot open
    // another file under it.
    Log(ltError, "Open is running: a file cannot be opened from a handler it runs.", true);
    return false;
  }
  if (!FFLoader.Loaded(RequiredLibraries)) {
    Log(ltError, "libav not loaded.", true);
    return false;
  }
  if (!SDLLoaded()) {
    Log(ltError, "libsdl not loaded.", true);
    return false;
  }
  Stop(true);
  if (owner_.DisableDisplay) owner_.DisableVideo = true;
  const bool valid = MakeOptions(fileName, hostWindow, options);
  // The stream wishes hold for this file only.
  owner_.WantedAudioStream = 0;
  owner_.WantedVideoStream = 0;
  owner_.WantedSubtitleStream = -1;
  owner_.SubtitleFiles.clear();
  return valid;
}

bool TPlayerCore::Open(const std::string& fileName, TWindowHandle hostWindow) {
  THoldEvents hold(events_);
  TPlaybackOptions options;
  if (!PrepareOpen(fileName, hostWindow, options)) return false;
  inOpen_ = true;
  // Reading waits until the host has described the file (the probe, the
  // report, OnFileOpen): a demultiplexer may add streams as it reads.
  // SDL is taken for the file's engine, and let go with it.
  std::shared_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(*host_, options, true);
  const bool opened = engine && FinishOpen(std::move(engine), hostWindow);
  inOpen_ = false;
  return opened;
}

bool TPlayerCore::OpenAsync(const std::string& fileName, TWindowHandle hostWindow) {
  THoldEvents hold(events_);
  TPlaybackOptions options;
  if (!PrepareOpen(fileName, hostWindow, options)) return false;
  std::shared_ptr<TPlaybackEngine> engine = TPlaybackEngine::Create(*host_, options);
  if (!engine || !engine->Start(true)) return false;
  const std::int64_t serial = ++openSerial_;
  try {
    // The opener waits for the input so that this thread need not; its
    // result is served to the host like any event.
    opener_ = std::thread([this, raw = engine.get(), serial] {
      const bool success = raw->WaitOpened();
      events_.PostOpenResult(serial, success);
    });
  } catch (const std::system_error&) {
    Log(ltError, "Could not start a thread to open the file.", true);
    return false;  // the engine goes with its read thread
  }
  opening_ = std::move(engine);
  openingWindow_ = hostWindow;
  openPending_ = true;
  return true;
}

bool TPlayerCore::Opening() const { return openPending_; }

void TPlayerCore::CompleteOpen(std::int64_t serial, bool success) {
  // A queued file's result carries its serial negated.
  if (serial < 0) {
    CompleteQueued(-serial, success);
    return;
  }
  bool result = false;
  // An older open that a newer one replaced has its failure told all the
  // same: each OpenAsync that began gets one result.
  const bool current = serial == openSerial_ && openPending_;
  if (current) openPending_ = false;
  if (current && opening_) {
    if (opener_.joinable()) opener_.join();
    std::shared_ptr<TPlaybackEngine> engine = std::move(opening_);
    if (success) {
      inOpen_ = true;
      result = FinishOpen(std::move(engine), openingWindow_);
      inOpen_ = false;
    }
    // A failed engine goes here; its read thread has ended.
  }
  if (owner_.OnOpenResult && !silenced_.load()) {
    try {
      owner_.OnOpenResult(&owner_, result);
    } catch (const std::exception& e) {
      Log(ltError, std::string("An event handler failed: ") + e.what(), false);
    }
  }
}

void TPlayerCore::CancelOpen() {
  if (!opening_) return;
  // The read thread gives up the input at its next check; the opener then
  // posts a failure, which is served as this open's result.
  opening_->Control().Abort();
  if (opener_.joinable()) opener_.join();
  opening_.reset();
  SetLastError("Opening cancelled.");
}

bool TPlayerCore::FinishOpen(std::shared_ptr<TPlaybackEngine> opened, TWindowHandle hostWindow) {
  TPlaybackEngine* engine = opened.get();
  {
    std::lock_guard guard(playbackGuard_);
    playback_ = opened;
    playingSerial_ = 0;
    switchWanted_.store(false);
    streams_ = ListStreams(*engine->Input(), engine->SubtitleFiles());
    const TTimeLine& timeLine = engine->TimeLine();
    chapters_ = ReadChapters(*engine->Input(), timeLine.StartUs);
    chapterJumpUs_ = -1;
    durationUs_ = timeLine.ImageSequence ? 0 : timeLine.DurationUs;
    snapshot_->Reset();  // the snapshot's conversions are rebuilt for the new file
  }
  hostWindow_.store(hostWindow, std::memory_order_relaxed);
  position_.store(-1, std::memory_order_relaxed);
  try {
    probe_.Attach(engine->Input());
  } catch (const EProbeError& e) {
    Log(ltError, e.what(), false);
  }
  // The opening's log lines come before OnFileOpen, as they happened.
  events_.ServeHeld();
  {
    // A handler of those lines may have stopped the file.
    std::lock_guard guard(playbackGuard_);
    if (playback_ != opened) return false;
  }
  ReportFileOpened(*engine);
  engine->StartReading();
  // Stamped before the play thread exists: no picture can be shown earlier.
  engine->NoteOpenReturned();
  playThread_ = std::make_unique<TPlayThread>(*this, *engine);
  if (!playThread_->Started()) {
    playThread_.reset();
    CloseEngine();
    Log(ltError, "SDL_CreateThread() failed.", true);
    return false;
  }
  return true;
}

void TPlayerCore::ReportFileOpened(TPlaybackEngine& engine) {
  if (!owner_.OnFileOpen || silenced_.load()) return;
  int frameWidth = -1, frameHeight = -1;
  int width = 0, height = 0;
  if (engine.VideoFrameSize(width, height)) {
    frameWidth = width;
    frameHeight = height;
  }
  std::int64_t duration = 0;
  {
    std::lock_guard guard(playbackGuard_);
    duration = durationUs_;
  }
  int screenWidth = ScreenWidth.load(), screenHeight = ScreenHeight.load();
  try {
    owner_.OnFileOpen(&owner_, duration, frameWidth, frameHeight, screenWidth, screenHeight);
  } catch (const std::exception& e) {
    Log(ltError, std::string("An event handler failed: ") + e.what(), false);
  }
  ScreenWidth.store(screenWidth);
  ScreenHeight.store(screenHeight);
}

// ---- Stopping

void TPlayerCore::Stop(bool wait) {
  THoldEvents hold(events_);
  CancelOpen();
  // No switch installs the queued file from here on; it goes first.
  stopping_.store(true);
  DiscardQueued();
  {
    std::lock_guard lock(queueMutex_);
    fileEnded_ = false;
  }
  {
    std::lock_guard guard(playbackGuard_);
    if (playback_) playback_->Quit();
  }
  if (!wait) return;
  if (playThread_) {
    // Never from the play thread itself (it must not join itself); the
    // posted quit ends it and the next Open or the destructor joins it.
    if (playThread_->IsCurrentThread()) return;
    // Also joins a play thread that ended on its own (SDL's quit event).
    playThread_->WaitFor();
    playThread_.reset();
  }
  // The play thread did not close the engine (it never ran its loop to the end).
  if (Opened()) CloseEngine();
  stopping_.store(false);
}

void TPlayerCore::DetachProbe() {
  try {
    probe_.Attach(nullptr);
  } catch (const EProbeError&) {
  }
}

void TPlayerCore::CloseEngine() {
  std::shared_ptr<TPlaybackEngine> closed;
  {
    std::unique_lock guard(playbackGuard_);
    if (!playback_) return;
    // The engine stays reachable while it closes: the host may still ask
    // for it (a query made while the file ends).
    TPlaybackEngine* engine = playback_.get();
    guard.unlock();
    // The probe lets go of the input before the input closes.
    DetachProbe();
    engine->Close();
    guard.lock();
    lastStatistics_ = engine->Statistics();  // kept for the host after the end
    closed = std::move(playback_);
    streams_.clear();
    chapters_.clear();
    durationUs_ = -1;
  }
  closed->CloseSurface();
  {
    // The host's view is blank from psStop on.
    std::lock_guard lock(shownFrameMutex_);
    shownFrame_.reset();
  }
  // The engine's SDL goes with it.
  closed.reset();
}

// ---- Operations on the open file

bool TPlayerCore::Opened() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ != nullptr;
}

bool TPlayerCore::PlayingWithoutSound() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ && playback_->PlayingWithoutSound();
}

bool TPlayerCore::Paused() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ && playback_->Paused();
}

std::int64_t TPlayerCore::Duration() const {
  std::lock_guard guard(playbackGuard_);
  return durationUs_;
}

std::vector<TStreamInfo> TPlayerCore::Streams() const {
  std::lock_guard guard(playbackGuard_);
  return streams_;
}

void TPlayerCore::Pause() {
  THoldEvents hold(events_);
  std::unique_lock guard(playbackGuard_);
  TPlaybackEngine* pb = EngineAfterPendingSeek(guard, playback_);
  if (!pb || pb->Paused()) return;
  pb->TogglePause();
  guard.unlock();
  ReportState(psPause);
}

void TPlayerCore::PauseResume() {
  THoldEvents hold(events_);
  std::unique_lock guard(playbackGuard_);
  TPlaybackEngine* pb = EngineAfterPendingSeek(guard, playback_);
  // Resumed after steps, the sound plays on from the stepped picture: the
  // seek there is carried out while still paused.
  if (pb && pb->SeekToStepped()) pb = EngineAfterPendingSeek(guard, playback_);
  if (!pb) return;
  pb->TogglePause();
  const bool paused = pb->Paused();
  guard.unlock();
  ReportState(paused ? psPause : psResume);
}

TStatistics TPlayerCore::GetStatistics() const {
  std::lock_guard guard(playbackGuard_);
  if (playback_) return playback_->Statistics();
  return lastStatistics_;
}

void TPlayerCore::Seek(std::int64_t positionUs) {
  THoldEvents hold(events_);
  {
    // The queued file stays queued; the next end is a new one.
    std::lock_guard lock(queueMutex_);
    fileEnded_ = false;
  }
  std::lock_guard guard(playbackGuard_);
  chapterJumpUs_ = -1;  // the next chapter jump counts from here
  if (playback_) playback_->Seek(positionUs, owner_.SeekMode);
}

TBitmap& TPlayerCore::CurrentPicture(std::int64_t& APTS) {
  std::lock_guard guard(playbackGuard_);
  return TPlaybackEngine::Snapshot(playback_.get(), *snapshot_, APTS);
}

void TPlayerCore::SetOnVideoFrame(TVideoFrameEvent handler) {
  // Made outside the lock; the play thread takes its own reference under it.
  auto shared = std::make_shared<const TVideoFrameEvent>(std::move(handler));
  std::lock_guard lock(shownFrameMutex_);
  onVideoFrame_ = std::move(shared);
}

TVideoFramePtr TPlayerCore::CurrentVideoFrame() const {
  {
    // The host's own drawing: the frame it was handed last (no guard, so
    // its frame handler may ask too).
    std::lock_guard lock(shownFrameMutex_);
    if (shownFrame_) return shownFrame_;
  }
  // SDL's drawing: a copy of its picture (none with the host's drawing).
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->CopyShownPicture() : nullptr;
}

int TPlayerCore::StreamIndex(TStreamKind kind) const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->StreamIndex(kind) : -1;
}

void TPlayerCore::SetStreamIndex(TStreamKind kind, int index) {
  THoldEvents hold(events_);
  std::lock_guard guard(playbackGuard_);
  if (!playback_ || index == playback_->StreamIndex(kind)) return;
  // A subtitle stream switched on needs the packets read ahead again.
  if (playback_->SwitchStream(kind, index) && kind == TStreamKind::Subtitle && index >= 0)
    playback_->RereadForSubtitles();
}

std::vector<TExternalTrack> TPlayerCore::ExternalSubtitleTracks() const {
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return {};
  return playback_->SubtitleFiles();
}

bool TPlayerCore::AddSubtitleFile(const std::string& path) {
  THoldEvents hold(events_);
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return false;
  const int index = playback_->AddSubtitleFile(path);
  if (index < 0) return false;
  for (const TExternalTrack& file : playback_->SubtitleFiles())
    if (file.Index == index) streams_.push_back(SubtitleFileStream(file));
  return playback_->SwitchStream(TStreamKind::Subtitle, index);
}

void TPlayerCore::SetSubtitleDelay(int milliseconds) {
  std::lock_guard guard(playbackGuard_);
  SubtitleDelayMs.store(milliseconds);
  if (playback_) playback_->SetSubtitleDelay(milliseconds);
}

void TPlayerCore::SetSpeed(double speed) {
  std::lock_guard guard(playbackGuard_);
  speed = std::isnan(speed) ? 1.0 : std::clamp(speed, TCustomPlayer::kMinSpeed, TCustomPlayer::kMaxSpeed);
  Speed.store(speed);
  if (playback_) playback_->SetSpeed(speed);
}

void TPlayerCore::SetAudioDelay(int milliseconds) {
  std::lock_guard guard(playbackGuard_);
  AudioDelayMs.store(milliseconds);
  if (playback_) playback_->SetAudioDelay(milliseconds);
}

void TPlayerCore::Step(bool forward) {
  THoldEvents hold(events_);
  bool paused = false;
  {
    std::unique_lock guard(playbackGuard_);
    TPlaybackEngine* pb = EngineAfterPendingSeek(guard, playback_);
    if (!pb) return;
    paused = !pb->Paused();
    if (paused) pb->TogglePause();
  }
  // Queued before the step is asked: the play thread's psStep comes after it.
  if (paused) ReportState(psPause);
  std::unique_lock guard(playbackGuard_);
  TPlaybackEngine* pb = playback_.get();
  if (!pb) return;
  if (forward) {
    pb->StepForward();
    return;
  }
  const int serial = pb->StepBackward();
  if (serial < 0) return;
  // Its picture may show only once the seek is carried out.
  pb = EngineAfterPendingSeek(guard, playback_);
  if (pb) pb->StepBackSought(serial);
}

void TPlayerCore::SetABLoop(std::int64_t aUs, std::int64_t bUs) {
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->SetABLoop(aUs, bUs);
}

bool TPlayerCore::ABLoop(std::int64_t& aUs, std::int64_t& bUs) const {
  {
    std::lock_guard guard(playbackGuard_);
    if (playback_ && playback_->ABLoop(aUs, bUs)) return true;
  }
  aUs = bUs = -1;
  return false;
}

void TPlayerCore::HostResized(int width, int height) {
  // No surface has no size (0 x 0 is the engine's own "size as at open").
  if (width <= 0 || height <= 0) return;
  // Under the guard: CloseEngine clears the engine under it before SDL_Quit,
  // so no event is pushed into a queue that SDL is tearing down.
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->PostHostResize(width, height);
}

void TPlayerCore::HostExposed() {
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->PostHostExpose();
}

}  // namespace kst
