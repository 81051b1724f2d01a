// The player component: settings, the public operations of the user-interface
// thread, event delivery and the position/end reports of the play thread.
// The play thread itself, CloseEngine and the host-window events live in
// play_thread.cpp.
#include "engine/player/custom_player.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/binding/avutil_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/clocks.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/read_thread.h"
#include "engine/playback/snapshot.h"
#include "engine/playback/stream_component.h"
#include "engine/player/main_thread.h"
#include "engine/player/play_thread.h"
#include "engine/probe/av_probe.h"

namespace kst {

namespace {

// The flush marker's data; recognised by its address, never read.
constexpr char kFlushText[] = "FLUSH";

// Position reports closer than this to the last one are skipped (µs).
constexpr std::int64_t kPositionThresholdUs = 10000;

std::string TrimBlanks(const std::string& text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t first = 0, last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Waits while a seek request is pending, serving hand-overs meanwhile: the
// read thread may log while it seeks, and that hand-over needs this thread.
// Returns with the guard held and the current Playback (null when it went).
PlaybackState* WaitSeekDone(std::unique_lock<std::mutex>& guard, const std::atomic<PlaybackState*>& playback) {
  for (;;) {
    PlaybackState* pb = playback.load();
    if (!pb || pb->SeekRequest.load(std::memory_order_acquire) == 0 || pb->AbortRequest.load() != 0) return pb;
    guard.unlock();
    if (IsMainThread())
      ServeMainThreadFor(std::chrono::milliseconds(10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    guard.lock();
  }
}

}  // namespace

TCustomPlayer::TCustomPlayer() {
  // The creating thread is the one hand-overs go to.
  SetMainThread();
  probe_ = std::make_unique<TAVProbe>();
  ResetOptions();
}

TCustomPlayer::~TCustomPlayer() {
  // Nothing is reported during teardown. The handlers stay assigned (an
  // engine thread may be reading them right now); the flag silences them.
  silenced_.store(true);
  Stop(true);
  probe_.reset();
  ReleaseConverter(HookConverter);
  ReleaseConverter(SnapshotConverter);
}

void TCustomPlayer::ResetOptions() {
  ScalerFlags = 4;
  ForcedFormat = nullptr;
  FrameWidth = 0;
  FrameHeight = 0;
  PixelFormat = -1;
  SyncType = 0;
  DebugFlags = 0;
  DebugMotionVectors = 0;
  WorkaroundBugs = 1;
  LowResolution = 0;
  IdctAlgorithm = 0;
  SkipFrame = 0;
  SkipIdct = 0;
  SkipLoopFilter = 0;
  ErrorRecognition = 1;
  ErrorConcealment = 3;
  ResetFileState();
}

void TCustomPlayer::ResetFileState() {
  // The surface itself is released by CloseEngine before it comes here.
  VideoSurface = nullptr;
  LastPosition = kNoValue;
  WantedAudioStream = 0;
  WantedVideoStream = 0;
  WantedSubtitleStream = -1;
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
  if (!InitVideoHost(hostWindow)) {
    Log(ltError, "Could not initialize SDL: " + TrimBlanks(sdl::SDL_GetError()), true);
    // Whatever SDL_Init left half started goes, so the next Open starts clean.
    QuitSdl();
    return false;
  }
  if (DisableDisplay) DisableVideo = true;

  FlushPacket = AVPacket{};
  FlushPacket.pts = AV_NOPTS_VALUE;
  FlushPacket.dts = AV_NOPTS_VALUE;
  FlushPacket.pos = -1;
  FlushPacket.time_base = AVRational{0, 1};
  FlushPacket.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kFlushText));

  // SDL_WINDOWEVENT stays on: it carries resize and expose of SDL's own window.
  sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  sdl::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);

  if (!OpenPlayback(*this, fileName, ForcedFormat)) {
    QuitSdl();
    return false;
  }
  hostWindow_ = hostWindow;
  try {
    Probe().Attach(Playback.load()->FormatContext);
  } catch (const EProbeError& e) {
    Log(ltError, e.what(), false);
  }
  ReportFileOpened();
  // Stamped before the play thread exists: no picture can be shown earlier.
  NoteOpenReturned(Playback.load()->Stats, ff::av_gettime());
  playThread_ = std::make_unique<TPlayThread>(*this);
  return true;
}

void TCustomPlayer::Stop(bool wait) {
  {
    std::lock_guard guard(playbackGuard_);
    if (PlaybackState* pb = Playback.load()) PostQuitEvent(*pb);
  }
  if (!wait) return;
  if (playThread_) {
    // A state handler on the play thread that stops must not join itself;
    // the posted QuitEvent ends the thread, and the next Open or Destroy
    // joins it.
    if (playThread_->IsCurrentThread()) return;
    // Also joins a play thread that ended on its own (SDL's quit event).
    playThread_->WaitFor();
    playThread_.reset();
  }
  // The play thread did not close the engine (it never ran its loop to the end).
  if (Playback.load()) CloseEngine();
}

void TCustomPlayer::Pause() {
  std::unique_lock guard(playbackGuard_);
  PlaybackState* pb = WaitSeekDone(guard, Playback);
  if (!pb || pb->Paused.load() != 0) return;
  TogglePause(*pb);
  guard.unlock();
  ReportState(psPause);
}

void TCustomPlayer::PauseResume() {
  std::unique_lock guard(playbackGuard_);
  PlaybackState* pb = WaitSeekDone(guard, Playback);
  if (!pb) return;
  TogglePause(*pb);
  const bool paused = pb->Paused.load() != 0;
  guard.unlock();
  ReportState(paused ? psPause : psResume);
}

TStatistics TCustomPlayer::GetStatistics() const {
  std::lock_guard guard(playbackGuard_);
  if (const PlaybackState* pb = Playback.load()) return Snapshot(pb->Stats);
  return lastStatistics_;
}

void TCustomPlayer::Seek(std::int64_t positionUs) {
  std::lock_guard guard(playbackGuard_);
  PlaybackState* pb = Playback.load();
  if (!pb) return;
  std::int64_t target = positionUs;
  if (const AVFormatContext* fc = pb->FormatContext) {
    if (fc->duration != AV_NOPTS_VALUE && fc->duration < target) target = fc->duration;
    if (fc->start_time != AV_NOPTS_VALUE) target += fc->start_time;
  }
  RequestSeek(*pb, target, false);
}

TBitmap& TCustomPlayer::CurrentPicture() {
  std::int64_t pts = 0;
  return CurrentPicture(pts);
}

TBitmap& TCustomPlayer::CurrentPicture(std::int64_t& APTS) {
  std::unique_lock guard(playbackGuard_);
  return SnapshotPicture(*this, APTS, guard);
}

int TCustomPlayer::VideoStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  const PlaybackState* pb = Playback.load();
  return pb ? pb->VideoStreamIndex.load() : -1;
}

int TCustomPlayer::AudioStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  const PlaybackState* pb = Playback.load();
  return pb ? pb->AudioStreamIndex.load() : -1;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  std::lock_guard guard(playbackGuard_);
  const PlaybackState* pb = Playback.load();
  return pb ? pb->SubtitleStreamIndex.load() : -1;
}

void TCustomPlayer::SetVideoStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  PlaybackState* pb = Playback.load();
  if (pb && index != pb->VideoStreamIndex.load()) SwitchStream(*pb, AVMEDIA_TYPE_VIDEO, index);
}

void TCustomPlayer::SetAudioStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  PlaybackState* pb = Playback.load();
  if (pb && index != pb->AudioStreamIndex.load()) SwitchStream(*pb, AVMEDIA_TYPE_AUDIO, index);
}

void TCustomPlayer::SetSubtitleStreamIndex(int index) {
  std::lock_guard guard(playbackGuard_);
  PlaybackState* pb = Playback.load();
  if (pb && index != pb->SubtitleStreamIndex.load()) SwitchStream(*pb, AVMEDIA_TYPE_SUBTITLE, index);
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
  // The next conversions are rebuilt for the new file. The decoder may be
  // hooking its first picture already; the converter defers the reset then.
  ResetExistingConverter(HookConverter);
  ResetExistingConverter(SnapshotConverter);
  PlaybackState* pb = Playback.load();
  if (!pb) return;
  // The file's time line is written whether or not a host listens: positions
  // are measured from the file's start and clamped to its duration either way.
  const AVFormatContext* fc = pb->FormatContext;
  pb->StartTime = (fc && fc->start_time != AV_NOPTS_VALUE) ? fc->start_time : 0;
  pb->Duration = (fc && fc->duration != AV_NOPTS_VALUE) ? fc->duration : -1;
  if (!OnFileOpen) return;

  int frameWidth = -1, frameHeight = -1;
  if (pb->VideoStream.load() && pb->VideoCodec && pb->VideoCodec->width > 0) {
    frameWidth = pb->VideoCodec->width;
    frameHeight = pb->VideoCodec->height;
  }
  const std::int64_t duration = pb->IsImageSequence.load() ? 0 : pb->Duration;
  int screenWidth = ScreenWidth(), screenHeight = ScreenHeight();
  OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
  SetScreenSize(screenWidth, screenHeight);
}

void TCustomPlayer::UpdatePosition() {
  PlaybackState* pb = Playback.load();
  if (!pb || pb->IsImageSequence.load()) return;

  double clock = 0;
  bool audioOnly = false;
  if (pb->VideoStream.load()) {
    clock = GetVideoClock(*pb);
  } else if (pb->AudioStream.load()) {
    clock = GetAudioClock(*pb);
    audioOnly = true;
  } else {
    return;
  }

  if (std::isfinite(clock)) {
    // Rounded to nearest, ties to even.
    std::int64_t position = std::llrint(clock * 1000000.0) - pb->StartTime;
    const std::int64_t duration = pb->Duration;
    if (audioOnly) {
      // An audio stream shorter than the container ends at the container's end.
      const std::int64_t audioDuration = pb->AudioDuration.load();
      if (audioDuration > 0 && position >= audioDuration && duration > position) position = duration;
    }
    // The final report carries exactly the duration, however close the last one was.
    bool finalReport = false;
    if (duration > 0 && position >= duration) {
      position = duration;
      finalReport = LastPosition != duration;
    }
    if (finalReport || LastPosition == kNoValue || std::llabs(position - LastPosition) > kPositionThresholdUs) {
      LastPosition = position;
      if (OnPosition && !silenced_.load()) {
        CallOnMainThread([this, position] {
          if (OnPosition && !silenced_.load()) OnPosition(this, position);
        });
      }
    }
  }

  // Empty queues right after an open or a seek are not the end: the input
  // must have run out as well.
  if (pb->InputEnded.load() && pb->VideoQueue.PacketCount.load() == 0 && pb->AudioQueue.PacketCount.load() == 0 &&
      !pb->IsCaptureDevice.load())
    ReportState(psEnd);
}

}  // namespace kst
