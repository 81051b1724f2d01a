// The public component: its settings live here, everything else in its core.
#include "engine/binding/ass_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/player/player_core.h"
#include "kestrune/player.h"

namespace kst {

// The core receives a reference to this component while it is still being constructed: members
// declared after core_ and all parts of a derived class do not exist yet, so the core's
// constructor may keep the reference but must not use them.
TCustomPlayer::TCustomPlayer() : core_(std::make_unique<TPlayerCore>(*this)) {}

// Defaulted here rather than in a header because destroying core_ through std::unique_ptr needs
// the complete TPlayerCore, which player_core.h supplies to this file.
TCustomPlayer::~TCustomPlayer() = default;

const std::string& TCustomPlayer::Version() const { return core_->Version; }
TAudioVolume TCustomPlayer::AudioVolume() const { return core_->AudioVolume.load(std::memory_order_relaxed); }
// The value is clamped as an int before the cast, so the narrower type is given 0 to 128 only: -5
// is stored as 0 and 200 as 128.
void TCustomPlayer::SetAudioVolume(int v) {
  core_->AudioVolume.store(static_cast<TAudioVolume>(v < 0 ? 0 : (v > 128 ? 128 : v)), std::memory_order_relaxed);
}
bool TCustomPlayer::Mute() const { return core_->Mute.load(std::memory_order_relaxed); }
void TCustomPlayer::SetMute(bool v) { core_->Mute.store(v, std::memory_order_relaxed); }
bool TCustomPlayer::Hook() const { return core_->Hook.load(std::memory_order_relaxed); }
void TCustomPlayer::SetHook(bool v) { core_->Hook.store(v, std::memory_order_relaxed); }
int TCustomPlayer::ScreenWidth() const { return core_->ScreenWidth.load(std::memory_order_relaxed); }
int TCustomPlayer::ScreenHeight() const { return core_->ScreenHeight.load(std::memory_order_relaxed); }
// Width and height are two separate relaxed stores, so a thread reading between them can see the
// new width with the old height.
void TCustomPlayer::SetScreenSize(int w, int h) {
  core_->ScreenWidth.store(w, std::memory_order_relaxed);
  core_->ScreenHeight.store(h, std::memory_order_relaxed);
}

// libass does not count here: the answer can be true while styled subtitles are unavailable, in
// line with LoadLibraries, which succeeds without it.
bool TCustomPlayer::LibrariesLoaded() const { return FFLoader.Loaded(RequiredLibraries) && SDLLoaded(); }

// The folder must be set before Load, which searches with it. The first required library set that
// fails ends the call, with its message logged and kept as the last error, so SDL is not tried
// when the FFmpeg libraries are missing.
bool TCustomPlayer::LoadLibraries(const std::string& folder) {
  FFLoader.SetLibraryPath(folder);
  if (!FFLoader.Load(RequiredLibraries)) {
    Log(ltError, FFLoader.LastErrMsg(), true);
    return false;
  }
  // On failure here the libraries FFLoader has already loaded are not unloaded, yet the result is
  // false and LibrariesLoaded stays false until SDL is there too.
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
  return core_->Open(fileName, hostWindow);
}
bool TCustomPlayer::OpenAsync(const std::string& fileName, TWindowHandle hostWindow) {
  return core_->OpenAsync(fileName, hostWindow);
}
bool TCustomPlayer::Opening() const { return core_->Opening(); }
bool TCustomPlayer::QueueNext(const std::string& fileName) { return core_->QueueNext(fileName); }
std::string TCustomPlayer::QueuedNext() const { return core_->QueuedNext(); }
void TCustomPlayer::Stop(bool wait) { core_->Stop(wait); }
void TCustomPlayer::Pause() { core_->Pause(); }
void TCustomPlayer::PauseResume() { core_->PauseResume(); }
void TCustomPlayer::Seek(std::int64_t positionUs) { core_->Seek(positionUs); }

// For callers that do not need the picture's time: the local only satisfies the core's reference
// parameter and is discarded. The bitmap returned is the same one the other overload gives.
TBitmap& TCustomPlayer::CurrentPicture() {
  std::int64_t pts = 0;
  return core_->CurrentPicture(pts);
}
TBitmap& TCustomPlayer::CurrentPicture(std::int64_t& APTS) { return core_->CurrentPicture(APTS); }

TVideoOutput TCustomPlayer::VideoOutput() const { return core_->VideoOutput.load(std::memory_order_relaxed); }
// Anything other than voHost is stored as voSdl, so an out-of-range value cast to the enum never
// reaches the core.
void TCustomPlayer::SetVideoOutput(TVideoOutput output) {
  core_->VideoOutput.store(output == voHost ? voHost : voSdl, std::memory_order_relaxed);
}
void TCustomPlayer::SetOnVideoFrame(TVideoFrameEvent handler) { core_->SetOnVideoFrame(std::move(handler)); }
TVideoFramePtr TCustomPlayer::CurrentVideoFrame() const { return core_->CurrentVideoFrame(); }

// The stream index accessors for all three kinds share one pair of core methods; the kind passed
// is the only difference between them.
int TCustomPlayer::VideoStreamIndex() const { return core_->StreamIndex(TStreamKind::Video); }
void TCustomPlayer::SetVideoStreamIndex(int index) { core_->SetStreamIndex(TStreamKind::Video, index); }
int TCustomPlayer::AudioStreamIndex() const { return core_->StreamIndex(TStreamKind::Audio); }
void TCustomPlayer::SetAudioStreamIndex(int index) { core_->SetStreamIndex(TStreamKind::Audio, index); }
int TCustomPlayer::SubtitleStreamIndex() const { return core_->StreamIndex(TStreamKind::Subtitle); }
void TCustomPlayer::SetSubtitleStreamIndex(int index) { core_->SetStreamIndex(TStreamKind::Subtitle, index); }
std::vector<TExternalTrack> TCustomPlayer::ExternalSubtitleTracks() const { return core_->ExternalSubtitleTracks(); }
bool TCustomPlayer::AddSubtitleFile(const std::string& path) { return core_->AddSubtitleFile(path); }
int TCustomPlayer::SubtitleDelay() const { return core_->SubtitleDelayMs.load(); }
// Unlike the volume, which is stored directly, the delay is read from the core's field but changed
// through its method. Speed and audio delay follow the same pattern, so a new value should not be
// written to those fields from here.
void TCustomPlayer::SetSubtitleDelay(int milliseconds) { core_->SetSubtitleDelay(milliseconds); }
double TCustomPlayer::Speed() const { return core_->Speed.load(); }
void TCustomPlayer::SetSpeed(double speed) { core_->SetSpeed(speed); }
int TCustomPlayer::AudioDelay() const { return core_->AudioDelayMs.load(); }
void TCustomPlayer::SetAudioDelay(int milliseconds) { core_->SetAudioDelay(milliseconds); }
void TCustomPlayer::StepForward() { core_->Step(true); }
void TCustomPlayer::StepBackward() { core_->Step(false); }
void TCustomPlayer::SetABLoop(std::int64_t aUs, std::int64_t bUs) { core_->SetABLoop(aUs, bUs); }
// A loop from 0 to 0 is how no loop is expressed, so SetABLoop(0, 0) does exactly the same as this
// call.
void TCustomPlayer::ClearABLoop() { core_->SetABLoop(0, 0); }
std::vector<TChapter> TCustomPlayer::Chapters() const { return core_->Chapters(); }
int TCustomPlayer::CurrentChapter() const { return core_->CurrentChapter(); }
bool TCustomPlayer::SeekChapter(int index) { return core_->SeekChapter(index); }
// The flag gives the direction, true for forward, as with Step above.
int TCustomPlayer::NextChapter() { return core_->StepChapter(true); }
int TCustomPlayer::PreviousChapter() { return core_->StepChapter(false); }
bool TCustomPlayer::ABLoop(std::int64_t& aUs, std::int64_t& bUs) const { return core_->ABLoop(aUs, bUs); }

std::int64_t TCustomPlayer::Position() const { return core_->Position(); }
std::int64_t TCustomPlayer::Duration() const { return core_->Duration(); }
TPlayState TCustomPlayer::PlayState() const { return core_->PlayState(); }
bool TCustomPlayer::Paused() const { return core_->Paused(); }
bool TCustomPlayer::Opened() const { return core_->Opened(); }
std::vector<TStreamInfo> TCustomPlayer::Streams() const { return core_->Streams(); }
bool TCustomPlayer::PlayingWithoutSound() const { return core_->PlayingWithoutSound(); }
std::string TCustomPlayer::LastError() const { return core_->LastError(); }
TStatistics TCustomPlayer::GetStatistics() const { return core_->GetStatistics(); }
TWindowHandle TCustomPlayer::HostWindow() const { return core_->HostWindow(); }
TMediaProbe& TCustomPlayer::Probe() { return core_->Probe(); }
void TCustomPlayer::HostResized(int width, int height) { core_->HostResized(width, height); }
void TCustomPlayer::HostExposed() { core_->HostExposed(); }
void TCustomPlayer::Log(TLogType kind, const std::string& message, bool setLastError) {
  core_->Log(kind, message, setLastError);
}

}  // namespace kst
