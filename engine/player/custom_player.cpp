// The player component: settings, the public operations of the user-interface
// thread, and the host side of the engine's seam (event delivery, live
// settings). The play thread itself lives in play_thread.cpp.
#include "engine/player/custom_player.h"

#include <filesystem>

#include "engine/binding/ass_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/clocks.h"
#include "engine/playback/play_loop.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/read_thread.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/snapshot.h"
#include "engine/playback/stream_component.h"
#include "engine/player/play_thread.h"
#include "engine/probe/av_probe.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {

std::string TrimBlanks(const std::string& text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t first = 0, last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Waits while a seek request is pending, serving hand-overs meanwhile: the
// read thread may log while it seeks, and that hand-over needs this thread.
// The guard is released meanwhile, so the state may go: returns with the
// guard held and the current state (null when it went).
PlaybackState* StateAfterPendingSeek(std::unique_lock<std::mutex>& guard, const std::shared_ptr<PlaybackState>& playback) {
  for (;;) {
    // The wait's own reference keeps the state alive if the file closes meanwhile.
    std::shared_ptr<PlaybackState> pb = playback;
    if (!pb || pb->Demux.SeekRequest.load(std::memory_order_acquire) == 0 || pb->AbortRequest.load() != 0) return pb.get();
    guard.unlock();
    WaitSeekDone(*pb);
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

TCustomPlayer::TCustomPlayer() : host_(std::make_unique<THost>(*this)), snapshotConverter_(NewBitmapConverter()) {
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
  std::string sdlError;
  if (!AcquireSdl(sdlError)) {
    Log(ltError, "Could not initialize SDL: " + TrimBlanks(sdlError), true);
    return false;
  }
  if (DisableDisplay) DisableVideo = true;

  // SDL_WINDOWEVENT stays on: it carries resize and expose of SDL's own window.
  sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  sdl::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);

  const TPlaybackOptions options = MakeOptions(fileName, hostWindow);
  // The stream wishes hold for this file only.
  ResetFileState();
  // Reading waits until the host has described the file (the probe, the
  // report, OnFileOpen): a demultiplexer may add streams as it reads.
  std::shared_ptr<PlaybackState> opened = OpenPlayback(*host_, options, true);
  if (!opened) {
    ReleaseSdl();
    return false;
  }
  PlaybackState* state = opened.get();
  {
    std::lock_guard guard(playbackGuard_);
    playback_ = std::move(opened);
  }
  hostWindow_ = hostWindow;
  try {
    Probe().Attach(state->Demux.FormatContext);
  } catch (const EProbeError& e) {
    Log(ltError, e.what(), false);
  }
  ReportFileOpened();
  StartReading(*state);
  // Stamped before the play thread exists: no picture can be shown earlier.
  NoteOpenReturned(state->Stats, ff::av_gettime());
  playThread_ = std::make_unique<TPlayThread>(*this, *state);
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
    if (playback_) PostQuitEvent(*playback_);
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
  std::shared_ptr<PlaybackState> closed;
  {
    std::unique_lock guard(playbackGuard_);
    if (!playback_) return;
    // The state stays reachable while the engine closes: the host may still
    // ask for it (a position handler that waits for the stream list).
    PlaybackState* state = playback_.get();
    guard.unlock();
    ClosePlayback(*state);
    guard.lock();
    lastStatistics_ = Snapshot(state->Stats);  // kept for the host after the end
    closed = std::move(playback_);
  }
  CloseSurface(*closed);
  closed.reset();
  ReleaseSdl();
}

bool TCustomPlayer::Opened() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ != nullptr;
}

bool TCustomPlayer::PlayingWithoutSound() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ && playback_->Audio.WithoutSound.load();
}

void TCustomPlayer::Pause() {
  std::unique_lock guard(playbackGuard_);
  PlaybackState* pb = StateAfterPendingSeek(guard, playback_);
  if (!pb || pb->Paused.load() != 0) return;
  TogglePause(*pb);
  guard.unlock();
  ReportState(psPause);
}

void TCustomPlayer::PauseResume() {
  std::unique_lock guard(playbackGuard_);
  PlaybackState* pb = StateAfterPendingSeek(guard, playback_);
  if (!pb) return;
  TogglePause(*pb);
  const bool paused = pb->Paused.load() != 0;
  guard.unlock();
  ReportState(paused ? psPause : psResume);
}

TStatistics TCustomPlayer::GetStatistics() const {
  std::lock_guard guard(playbackGuard_);
  if (playback_) return Snapshot(playback_->Stats);
  return lastStatistics_;
}

void TCustomPlayer::Seek(std::int64_t positionUs) {
  std::lock_guard guard(playbackGuard_);
  PlaybackState* pb = playback_.get();
  if (!pb) return;
  std::int64_t target = positionUs;
  if (const AVFormatContext* fc = pb->Demux.FormatContext) {
    if (fc->duration != AV_NOPTS_VALUE && fc->duration < target) target = fc->duration;
    if (fc->start_time != AV_NOPTS_VALUE) target += fc->start_time;
  }
  RequestSeek(*pb, target, SeekMode);
}

TBitmap& TCustomPlayer::CurrentPicture() {
  std::int64_t pts = 0;
  return CurrentPicture(pts);
}

TBitmap& TCustomPlayer::CurrentPicture(std::int64_t& APTS) {
  std::lock_guard guard(playbackGuard_);
  return SnapshotPicture(playback_.get(), *snapshotConverter_, APTS);
}

int TCustomPlayer::VideoStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->Video.StreamIndex.load() : -1;
}

int TCustomPlayer::AudioStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->Audio.StreamIndex.load() : -1;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  return playback_ ? playback_->Subtitles.StreamIndex.load() : -1;
}

std::vector<TCustomPlayer::TExternalTrack> TCustomPlayer::ExternalSubtitleTracks() const {
  std::lock_guard guard(playbackGuard_);
  std::vector<TExternalTrack> tracks;
  if (!playback_) return tracks;
  const auto& files = playback_->Subtitles.External;
  for (std::size_t k = 0; k < files.size(); ++k)
    tracks.push_back({playback_->Subtitles.ExternalBase + static_cast<int>(k),
                      std::filesystem::path(files[k].Path).filename().string(), files[k].Language});
  return tracks;
}

bool TCustomPlayer::AddSubtitleFile(const std::string& path) {
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return false;
  const int index = AddExternalSubtitle(*playback_, path);
  return index >= 0 && SwitchStream(*playback_, AVMEDIA_TYPE_SUBTITLE, index);
}

void TCustomPlayer::SetSubtitleDelay(int milliseconds) {
  std::lock_guard guard(playbackGuard_);
  subtitleDelayMs_.store(milliseconds);
  if (playback_) playback_->Subtitles.DelayMs.store(milliseconds);
}

void TCustomPlayer::SetVideoStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->Video.StreamIndex.load()) SwitchStream(*playback_, AVMEDIA_TYPE_VIDEO, index);
}

void TCustomPlayer::SetAudioStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->Audio.StreamIndex.load()) SwitchStream(*playback_, AVMEDIA_TYPE_AUDIO, index);
}

void TCustomPlayer::SetSubtitleStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && index != playback_->Subtitles.StreamIndex.load() &&
      SwitchStream(*playback_, AVMEDIA_TYPE_SUBTITLE, index) && index >= 0)
    RereadForSubtitles(*playback_);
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
    ResetConverter(*snapshotConverter_);
  }
  if (!OnFileOpen) return;
  int frameWidth = -1, frameHeight = -1;
  std::int64_t duration = 0;
  {
    std::lock_guard guard(playbackGuard_);
    if (!playback_) return;
    const PlaybackState& pb = *playback_;
    if (pb.Video.Stream.load() && pb.Video.Codec && pb.Video.Codec->width > 0) {
      frameWidth = pb.Video.Codec->width;
      frameHeight = pb.Video.Codec->height;
    }
    duration = pb.Demux.IsImageSequence.load() ? 0 : pb.Duration;
  }
  int screenWidth = ScreenWidth(), screenHeight = ScreenHeight();
  OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
  SetScreenSize(screenWidth, screenHeight);
}

void TCustomPlayer::HostResized(int width, int height) {
  // Under the guard: CloseEngine clears the state under it before SDL_Quit,
  // so no event is pushed into a queue that SDL is tearing down.
  std::lock_guard guard(playbackGuard_);
  if (playback_ && SdlVideoRunning()) PostHostResize(*playback_, width, height);
}

void TCustomPlayer::HostExposed() {
  std::lock_guard guard(playbackGuard_);
  if (playback_ && SdlVideoRunning()) PostHostExpose(*playback_);
}

}  // namespace kst
