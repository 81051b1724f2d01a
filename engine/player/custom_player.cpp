// The player component: settings, the public operations of the user-interface
// thread, and the host side of the engine's seam (event delivery, live
// settings). The play thread itself lives in play_thread.cpp.
#include "engine/player/custom_player.h"

#include "engine/binding/ass_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/playback_engine.h"
#include "engine/player/play_thread.h"
#include "engine/probe/av_probe.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {

// Waits while a seek request is pending, serving hand-overs meanwhile: the
// read thread may log while it seeks, and that hand-over needs this thread.
// The guard is released meanwhile, so the engine may go: returns with the
// guard held and the current engine (null when it went).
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

}  // namespace

// What the engine sees of the component: events go to the component's
// handlers on the threads the component promises, settings are read live.
class TCustomPlayer::THost final : public IPlaybackHost {
 public:
  explicit THost(TCustomPlayer& player) : player_(player) {}

  void Log(TLogType kind, const std::string& message, bool setLastError) override {
    player_.Log(kind, message, setLastError);
  }
  void SetLastError(const std::string& text) override { player_.SetLastError(text); }
  void ReportPosition(std::int64_t positionUs) override {
    if (!player_.OnPosition || player_.silenced_.load()) return;
    // The play thread waits until the handler has run.
    CallOnMainThread([this, positionUs] {
      if (player_.OnPosition && !player_.silenced_.load()) player_.OnPosition(&player_, positionUs);
    });
  }
  void ReportState(TPlayState state) override { player_.ReportState(state); }
  TAudioVolume AudioVolume() const override { return player_.AudioVolume(); }
  bool Mute() const override { return player_.Mute(); }
  void GetScreenSize(int& width, int& height) const override {
    width = player_.ScreenWidth();
    height = player_.ScreenHeight();
  }
  void SetScreenSize(int width, int height) override { player_.SetScreenSize(width, height); }
  // Nothing is offered once the component is being destroyed.
  bool HookActive() const override { return player_.Hook() && player_.OnHook && !player_.silenced_.load(); }
  void CallHook(TBitmap& bitmap, std::int64_t ptsUs) override { player_.OnHook(&player_, bitmap, ptsUs); }
  bool LogListened() const override { return static_cast<bool>(player_.OnLog); }

 private:
  TCustomPlayer& player_;
};

TCustomPlayer::TCustomPlayer() : host_(std::make_unique<THost>(*this)), snapshot_(std::make_unique<TSnapshotBuffer>()) {
  // The creating thread is the one hand-overs go to.
  SetMainThread();
  probe_ = std::make_unique<TAVProbe>();
}

TCustomPlayer::~TCustomPlayer() {
  // Nothing is reported during teardown. The handlers stay assigned (an
  // engine thread may be reading them right now); the flag silences them.
  silenced_.store(true);
  Stop(true);
  probe_.reset();
}

void TCustomPlayer::ResetFileState() {
  WantedAudioStream = 0;
  WantedVideoStream = 0;
  WantedSubtitleStream = -1;
  SubtitleFiles.clear();
}

TPlaybackOptions TCustomPlayer::MakeOptions(const std::string& fileName, TWindowHandle hostWindow) const {
  TPlaybackOptions o;
  o.FileName = fileName;
  o.HostWindow = hostWindow;
  o.DisableAudio = DisableAudio;
  o.DisableVideo = DisableVideo || DisableDisplay;
  o.DisableDisplay = DisableDisplay;
  o.SilentWithoutDevice = SilentWithoutDevice;
  o.WantedAudioStream = WantedAudioStream;
  o.WantedVideoStream = WantedVideoStream;
  o.WantedSubtitleStream = WantedSubtitleStream;
  o.SubtitleFallbackEncoding = SubtitleFallbackEncoding;
  o.SubtitleFiles = SubtitleFiles;
  o.SubtitleDelayMs = subtitleDelayMs_.load();
  o.FrameWidth = FrameWidth;
  o.FrameHeight = FrameHeight;
  o.PixelFormat = PixelFormat;
  o.ForcedFormat = ForcedFormat;
  o.NetworkTimeoutMs = NetworkTimeoutMs;
  o.ScalerFlags = ScalerFlags;
  o.SyncType = SyncType;
  o.DebugFlags = DebugFlags;
  o.WorkaroundBugs = WorkaroundBugs;
  o.LowResolution = LowResolution;
  o.IdctAlgorithm = IdctAlgorithm;
  o.SkipFrame = SkipFrame;
  o.SkipIdct = SkipIdct;
  o.SkipLoopFilter = SkipLoopFilter;
  o.ErrorRecognition = ErrorRecognition;
  o.ErrorConcealment = ErrorConcealment;
  o.ReorderPts = ReorderPts;
  o.SyncCorrection = SyncCorrection;
  o.DropLatePictures = DropLatePictures;
  o.DecoderThreads = DecoderThreads;
  return o;
}

bool TCustomPlayer::LibrariesLoaded() const { return FFLoader.Loaded(RequiredLibraries) && SDLLoaded(); }

bool TCustomPlayer::LoadLibraries(const std::string& folder) {
  FFLoader.SetLibraryPath(folder);
  if (!FFLoader.Load(RequiredLibraries)) {
    Log(ltError, FFLoader.LastErrMsg(), true);
    return false;
  }
  if (!LoadSDL(folder)) {
    Log(ltError, SDLLastError(), true);
    return false;
  }
  // Optional: without libass only text subtitles are missing, which the
  // opening of such a stream says.
  LoadAss(folder);
  return true;
}

bool TCustomPlayer::Open(const std::string& fileName, TWindowHandle hostWindow) {
  if (!FFLoader.Loaded(RequiredLibraries)) {
    Log(ltError, "libav not loaded.", true);
    return false;
  }
  if (!SDLLoaded()) {
    Log(ltError, "libsdl not loaded.", true);
    return false;
  }
  Stop(true);
  if (DisableDisplay) DisableVideo = true;
  const TPlaybackOptions options = MakeOptions(fileName, hostWindow);
  // The stream wishes hold for this file only.
  ResetFileState();
  // Reading waits until the host has described the file (the probe, the
  // report, OnFileOpen): a demultiplexer may add streams as it reads.
  // SDL is taken for the file's engine, and let go with it.
  std::shared_ptr<TPlaybackEngine> opened = TPlaybackEngine::Open(*host_, options, true);
  if (!opened) return false;
  TPlaybackEngine* engine = opened.get();
  {
    std::lock_guard guard(playbackGuard_);
    playback_ = std::move(opened);
  }
  hostWindow_ = hostWindow;
  try {
    Probe().Attach(engine->Input());
  } catch (const EProbeError& e) {
    Log(ltError, e.what(), false);
  }
  ReportFileOpened();
  engine->StartReading();
  // Stamped before the play thread exists: no picture can be shown earlier.
  engine->NoteOpenReturned();
  playThread_ = std::make_unique<TPlayThread>(*this, *engine);
  if (!playThread_->Started()) {
    playThread_.reset();
    CloseEngine();
    try {
      Probe().Attach(nullptr);
    } catch (const EProbeError&) {
    }
    Log(ltError, "SDL_CreateThread() failed.", true);
    return false;
  }
  return true;
}

void TCustomPlayer::Stop(bool wait) {
  {
    std::lock_guard guard(playbackGuard_);
    if (playback_) playback_->Quit();
  }
  if (!wait) return;
  if (playThread_) {
    // A state handler on the play thread that stops must not join itself;
    // the posted quit event ends the thread, and the next Open or Destroy
    // joins it.
    if (playThread_->IsCurrentThread()) return;
    // Also joins a play thread that ended on its own (SDL's quit event).
    playThread_->WaitFor();
    playThread_.reset();
  }
  // The play thread did not close the engine (it never ran its loop to the end).
  if (Opened()) CloseEngine();
}

void TCustomPlayer::CloseEngine() {
  std::shared_ptr<TPlaybackEngine> closed;
  {
    std::unique_lock guard(playbackGuard_);
    if (!playback_) return;
    // The engine stays reachable while it closes: the host may still ask
    // for it (a position handler that waits for the stream list).
    TPlaybackEngine* engine = playback_.get();
    guard.unlock();
    engine->Close();
    guard.lock();
    lastStatistics_ = engine->Statistics();  // kept for the host after the end
    closed = std::move(playback_);
  }
  closed->CloseSurface();
  // The engine's SDL goes with it.
  closed.reset();
}

bool TCustomPlayer::Opened() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ != nullptr;
}

bool TCustomPlayer::PlayingWithoutSound() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ && playback_->PlayingWithoutSound();
}

void TCustomPlayer::Pause() {
  std::unique_lock guard(playbackGuard_);
  TPlaybackEngine* pb = EngineAfterPendingSeek(guard, playback_);
  if (!pb || pb->Paused()) return;
  pb->TogglePause();
  guard.unlock();
  ReportState(psPause);
}

void TCustomPlayer::PauseResume() {
  std::unique_lock guard(playbackGuard_);
  TPlaybackEngine* pb = EngineAfterPendingSeek(guard, playback_);
  if (!pb) return;
  pb->TogglePause();
  const bool paused = pb->Paused();
  guard.unlock();
  ReportState(paused ? psPause : psResume);
}

TStatistics TCustomPlayer::GetStatistics() const {
  std::lock_guard guard(playbackGuard_);
  if (playback_) return playback_->Statistics();
  return lastStatistics_;
}

void TCustomPlayer::Seek(std::int64_t positionUs) {
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->Seek(positionUs, SeekMode);
}

TBitmap& TCustomPlayer::CurrentPicture() {
  std::int64_t pts = 0;
  return CurrentPicture(pts);
}

TBitmap& TCustomPlayer::CurrentPicture(std::int64_t& APTS) {
  std::lock_guard guard(playbackGuard_);
  return TPlaybackEngine::Snapshot(playback_.get(), *snapshot_, APTS);
}

int TCustomPlayer::VideoStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->StreamIndex(TStreamKind::Video) : -1;
}

int TCustomPlayer::AudioStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->StreamIndex(TStreamKind::Audio) : -1;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->StreamIndex(TStreamKind::Subtitle) : -1;
}

std::vector<TCustomPlayer::TExternalTrack> TCustomPlayer::ExternalSubtitleTracks() const {
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return {};
  return playback_->SubtitleFiles();
}

bool TCustomPlayer::AddSubtitleFile(const std::string& path) {
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return false;
  const int index = playback_->AddSubtitleFile(path);
  return index >= 0 && playback_->SwitchStream(TStreamKind::Subtitle, index);
}

void TCustomPlayer::SetSubtitleDelay(int milliseconds) {
  std::lock_guard guard(playbackGuard_);
  subtitleDelayMs_.store(milliseconds);
  if (playback_) playback_->SetSubtitleDelay(milliseconds);
}

void TCustomPlayer::SetVideoStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->StreamIndex(TStreamKind::Video))
    playback_->SwitchStream(TStreamKind::Video, index);
}

void TCustomPlayer::SetAudioStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->StreamIndex(TStreamKind::Audio))
    playback_->SwitchStream(TStreamKind::Audio, index);
}

void TCustomPlayer::SetSubtitleStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->StreamIndex(TStreamKind::Subtitle) &&
      playback_->SwitchStream(TStreamKind::Subtitle, index) && index >= 0)
    playback_->RereadForSubtitles();
}

std::string TCustomPlayer::LastError() const {
  std::lock_guard lock(lastErrorMutex_);
  return lastError_;
}

void TCustomPlayer::SetLastError(const std::string& text) {
  std::lock_guard lock(lastErrorMutex_);
  lastError_ = text;
}

void TCustomPlayer::Log(TLogType kind, const std::string& message, bool setLastError) {
  const bool delivered = OnLog && !silenced_.load();
  if (setLastError || (kind == ltError && !delivered)) SetLastError(message);
  if (!delivered) return;
  // Each call carries its own copy of the text, so threads that log at the
  // same time never share a slot; the caller waits until the handler ran.
  CallOnMainThread([this, kind, text = message] {
    if (OnLog && !silenced_.load()) OnLog(this, kind, text);
  });
}

void TCustomPlayer::ReportState(TPlayState state) {
  if (OnState && !silenced_.load()) OnState(this, state);
}

void TCustomPlayer::ReportFileOpened() {
  // The snapshot's conversions are rebuilt for the new file.
  {
    std::lock_guard guard(playbackGuard_);
    snapshot_->Reset();
  }
  if (!OnFileOpen) return;
  int frameWidth = -1, frameHeight = -1;
  std::int64_t duration = 0;
  {
    std::lock_guard guard(playbackGuard_);
    if (!playback_) return;
    int width = 0, height = 0;
    if (playback_->VideoFrameSize(width, height)) {
      frameWidth = width;
      frameHeight = height;
    }
    const TTimeLine& timeLine = playback_->TimeLine();
    duration = timeLine.ImageSequence ? 0 : timeLine.DurationUs;
  }
  int screenWidth = ScreenWidth(), screenHeight = ScreenHeight();
  OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
  SetScreenSize(screenWidth, screenHeight);
}

void TCustomPlayer::HostResized(int width, int height) {
  // Under the guard: CloseEngine clears the engine under it before SDL_Quit,
  // so no event is pushed into a queue that SDL is tearing down.
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->PostHostResize(width, height);
}

void TCustomPlayer::HostExposed() {
  std::lock_guard guard(playbackGuard_);
  if (playback_) playback_->PostHostExpose();
}

}  // namespace kst
