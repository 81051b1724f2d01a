// The engine's face: what its host calls, handed on to its parts
// (engine_parts.h), which do the work and make every report.
//
// Ownership: Open makes the engine and, on success, hands it to its host,
// who closes and frees it. On failure Open frees it itself, once the read
// thread is done with it and joined.
#include "engine/playback/playback_engine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/engine_parts.h"
#include "engine/playback/host_picture_output.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/snapshot.h"
#include "engine/playback/video_display.h"

namespace kst {

TSnapshotBuffer::TSnapshotBuffer() : converter_(NewBitmapConverter()) {}
TSnapshotBuffer::~TSnapshotBuffer() = default;
void TSnapshotBuffer::Reset() { ResetConverter(*converter_); }

// ---- The engine

TPlaybackEngine::TPlaybackEngine(IPlaybackHost& host, const TPlaybackOptions& options)
    : parts_(std::make_unique<TEngineParts>(host, options)) {}

TPlaybackEngine::~TPlaybackEngine() {
  if (parts_) Close();
}

std::unique_ptr<TPlaybackEngine> TPlaybackEngine::Create(IPlaybackHost& host, const TPlaybackOptions& options) {
  std::unique_ptr<TPlaybackEngine> engine;
  try {
    engine.reset(new TPlaybackEngine(host, options));
  } catch (const std::bad_alloc&) {
    TEngineParts::OutOfMemory(host);
    return nullptr;
  }
  if (!engine->parts_->Ready()) return nullptr;
  return engine;
}

bool TPlaybackEngine::Start(bool holdReading) { return parts_->Start(holdReading); }

bool TPlaybackEngine::WaitOpened() { return parts_->Demuxer.WaitOpened() > 0; }

std::unique_ptr<TPlaybackEngine> TPlaybackEngine::Open(IPlaybackHost& host, const TPlaybackOptions& options,
                                                      bool holdReading) {
  std::unique_ptr<TPlaybackEngine> engine = Create(host, options);
  if (!engine || !engine->Start(holdReading) || !engine->WaitOpened()) return nullptr;
  return engine;
}

void TPlaybackEngine::StartReading() { parts_->Demuxer.StartReading(); }

void TPlaybackEngine::Close() {
  TEngineParts& p = *parts_;
  if (p.Closed) return;
  p.Closed = true;
  // Also on an engine whose read thread never ran or has already ended:
  // nothing waits then, and the pictures go all the same.
  p.Control.Abort();
  // The read thread closes the streams; their threads may be handing a call
  // to the user-interface thread meanwhile (Join serves).
  p.Demuxer.Join();
  p.Video.Pictures().ReleasePictures();
}

bool TPlaybackEngine::Paused() const { return parts_->Control.Paused(); }

void TPlaybackEngine::TogglePause() {
  TEngineParts& p = *parts_;
  // A pending seek is carried out before the pause state changes.
  p.Control.WaitSeekDone();
  const bool paused = !p.Control.Paused();
  if (!paused) {
    // A step not shown yet is left behind, and the sound goes on with the
    // picture (SeekToStepped).
    p.Control.ClearSteps();
    p.Steps.SetStepped(false);
  }
  p.Control.SetPaused(paused);
  if (paused) return;
  p.Clock.Resumed();
  // The play thread sleeps while paused: it has something to show again.
  p.Presenter.Wake();
}

bool TPlaybackEngine::SeekPending() const { return parts_->Control.SeekRequested() && !parts_->Control.Aborting(); }

void TPlaybackEngine::WaitSeekDone() const { parts_->Control.WaitSeekDone(); }

void TPlaybackEngine::Seek(std::int64_t positionUs, TSeekMode mode) {
  // The time line was copied when the input opened: the input itself may be
  // closing on the read thread right now.
  const TTimeLine& timeLine = parts_->Demuxer.TimeLine();
  std::int64_t target = positionUs;
  if (timeLine.DurationUs >= 0 && timeLine.DurationUs < target) target = timeLine.DurationUs;
  // The host goes elsewhere: a step not shown yet is dropped, and the
  // resume plays on from here, not from a stepped picture.
  parts_->Control.ClearSteps();
  parts_->Steps.SetStepped(false);
  RequestSeek(target + timeLine.StartUs, mode);
}

void TPlaybackEngine::RequestSeek(std::int64_t targetUs, TSeekMode mode) {
  NoteSeekRequested(parts_->Stats, ff::av_gettime());
  parts_->Control.RequestSeek(targetUs, mode == smPrecise);
}

int TPlaybackEngine::StreamIndex(TStreamKind kind) const { return parts_->CurrentIndex(kind); }

bool TPlaybackEngine::SwitchStream(TStreamKind kind, int index) { return parts_->SwitchStream(kind, index); }

void TPlaybackEngine::RereadForSubtitles() {
  TEngineParts& p = *parts_;
  // A file beside the video holds all its events already.
  if (p.Subtitles.FileOpen()) return;
  if (!p.Demuxer.Seekable() || p.Subtitles.StreamIndex() < 0) return;
  // The picture on screen is where the user is.
  const double now = p.Clock.CurrentPts();
  if (!std::isfinite(now)) return;
  RequestSeek(std::max<std::int64_t>(p.Demuxer.TimeLine().StartUs, std::llround(now * AV_TIME_BASE)), smPrecise);
}

int TPlaybackEngine::AddSubtitleFile(const std::string& path) { return parts_->AddSubtitleFile(path); }

std::vector<TSubtitleFileTrack> TPlaybackEngine::SubtitleFiles() const {
  const TSubtitleDecoder& subtitles = parts_->Subtitles;
  std::vector<TSubtitleFileTrack> tracks;
  const auto& files = subtitles.Files();
  for (std::size_t k = 0; k < files.size(); ++k)
    tracks.push_back({subtitles.ExternalBase() + static_cast<int>(k),
                      std::filesystem::path(files[k].Path).filename().string(), files[k].Language});
  return tracks;
}

void TPlaybackEngine::SetSubtitleDelay(int milliseconds) { parts_->Subtitles.Output().SetDelayMs(milliseconds); }

// The sound takes a new speed at its next buffer and the pictures follow
// the heard clock; a new delay re-times the queued picture at once.
void TPlaybackEngine::SetSpeed(double speed) {
  parts_->Clock.SetSpeed(speed);
  parts_->Presenter.Wake();
}

void TPlaybackEngine::SetAudioDelay(int milliseconds) {
  parts_->Clock.SetAudioDelay(milliseconds / 1000.0);
  parts_->Presenter.Wake();
}

bool TPlaybackEngine::StepForward() {
  TEngineParts& p = *parts_;
  if (!p.Video.Stream()) return false;
  p.Steps.SetStepped(true);
  // The sound resumes from the stepped picture (SeekToStepped), so what is
  // queued of it is of no use; a full queue of it would hold the reading
  // that brings the next pictures.
  TPacketQueue& sound = p.Audio.Queue();
  if (sound.Full()) {
    sound.Clear();
    p.Control.NotifyEngine();
  }
  p.Control.RequestStep(p.Demuxer.Seekable());
  // Also when the picture is already queued: the play thread sleeps while paused.
  p.Presenter.Wake();
  return true;
}

int TPlaybackEngine::StepBackward() {
  TEngineParts& p = *parts_;
  if (!p.Video.Stream() || !p.Demuxer.Seekable()) return -1;
  // A step whose seek's picture is not shown yet: the held key's next one.
  if (p.Control.StepWanted() && p.Clock.SeekPending()) return -1;
  // After a seek while paused its picture is not shown yet: the step goes
  // back from where the seek went.
  const double from = p.Clock.SeekPending() ? static_cast<double>(p.Control.PendingSeek().TargetUs) / AV_TIME_BASE
                                            : p.Clock.CurrentPts();
  std::int64_t target = 0;
  if (!p.Steps.BackTarget(from, p.Demuxer.TimeLine().StartUs, target)) return -1;
  // Shown only once the seek is carried out: a picture of the position
  // before it must not pass for the step.
  p.Control.HoldStep();
  p.Steps.SetStepped(true);
  const int serial = p.Control.PositionSerial();
  RequestSeek(target, smPrecise);
  return serial;
}

void TPlaybackEngine::StepBackSought(int serialBefore) {
  TEngineParts& p = *parts_;
  // The input refused the seek: nothing to show.
  if (p.Control.PositionSerial() == serialBefore) return;
  p.Control.RequestStep(p.Demuxer.Seekable());
  p.Presenter.Wake();
}

bool TPlaybackEngine::SeekToStepped() {
  TEngineParts& p = *parts_;
  if (!p.Control.Paused() || !p.Steps.Stepped()) return false;
  p.Steps.SetStepped(false);
  if (!p.Demuxer.Seekable()) return false;
  // A step back's picture not shown yet: where it goes.
  const std::int64_t target =
      p.Clock.SeekPending() ? p.Control.PendingSeek().TargetUs : p.Steps.ResumeTarget(p.Clock.CurrentPts());
  RequestSeek(target, smPrecise);
  return true;
}

void TPlaybackEngine::SetABLoop(std::int64_t aUs, std::int64_t bUs) {
  TEngineParts& p = *parts_;
  const std::int64_t duration = p.Demuxer.TimeLine().DurationUs;
  aUs = std::max<std::int64_t>(aUs, 0);
  if (duration > 0) bUs = std::min(bUs, duration);
  if (bUs <= aUs || !p.Demuxer.Seekable())
    p.Control.ClearLoop();
  else
    p.Control.SetLoop(aUs, bUs);
}

bool TPlaybackEngine::ABLoop(std::int64_t& aUs, std::int64_t& bUs) const { return parts_->Control.Loop(aUs, bUs); }

AVFormatContext* TPlaybackEngine::Input() const { return parts_->Demuxer.Input(); }

const TTimeLine& TPlaybackEngine::TimeLine() const { return parts_->Demuxer.TimeLine(); }

bool TPlaybackEngine::VideoFrameSize(int& width, int& height) const {
  const TVideoDecoder& video = parts_->Video;
  if (!video.Stream() || video.FrameWidth() <= 0) return false;
  width = video.FrameWidth();
  height = video.FrameHeight();
  return true;
}

bool TPlaybackEngine::PlayingWithoutSound() const { return parts_->Audio.WithoutSound(); }

TStatistics TPlaybackEngine::Statistics() const { return kst::Snapshot(parts_->Stats); }

void TPlaybackEngine::NoteOpenReturned() { kst::NoteOpenReturned(parts_->Stats, ff::av_gettime()); }

TBitmap& TPlaybackEngine::Snapshot(TPlaybackEngine* engine, TSnapshotBuffer& buffer, std::int64_t& APTS) {
  if (!engine) return SnapshotPicture(nullptr, 0, buffer.Converter(), APTS);
  return SnapshotPicture(&engine->parts_->Video, engine->TimeLine().StartUs, buffer.Converter(), APTS);
}

TVideoFramePtr TPlaybackEngine::CopyShownPicture() const {
  TVideoDecoder& video = parts_->Video;
  // Only what the decoder publishes, as the snapshot reads it.
  const AVStream* stream = video.Pictures().Stream();
  if (parts_->Options.VideoOutput == voHost || !stream) return nullptr;
  const std::int64_t startUs = TimeLine().StartUs;
  return video.Pictures().WithShown([&](TOverlay* shown, double shownPts) -> TVideoFramePtr {
    if (!shown) return nullptr;
    return CopyPictureFrame(*shown, ShownPictureFacts(stream, *shown, shownPts, startUs));
  });
}

void TPlaybackEngine::RunPlayLoop() { parts_->Presenter.Run(); }
void TPlaybackEngine::CloseSurface() { parts_->Presenter.CloseSurface(); }
void TPlaybackEngine::Quit() { parts_->Presenter.Quit(); }

// Not once SDL is shutting down: no event goes into a queue it tears down.
// The host's own drawing puts none into SDL's queue.
bool TPlaybackEngine::PostsToSdl() const { return parts_->Options.VideoOutput != voHost; }

void TPlaybackEngine::PostHostResize(int width, int height) {
  if (!PostsToSdl() || SdlVideoRunning()) parts_->Presenter.PostHostResize(width, height);
}

void TPlaybackEngine::PostHostExpose() {
  if (!PostsToSdl() || SdlVideoRunning()) parts_->Presenter.PostHostExpose();
}

TControl& TPlaybackEngine::Control() { return parts_->Control; }
TMasterClock& TPlaybackEngine::Clock() { return parts_->Clock; }
TDemuxer& TPlaybackEngine::Demuxer() { return parts_->Demuxer; }
TAudioOutput& TPlaybackEngine::Audio() { return parts_->Audio; }
TVideoDecoder& TPlaybackEngine::Video() { return parts_->Video; }
TSubtitleDecoder& TPlaybackEngine::Subtitles() { return parts_->Subtitles; }
TPresenter& TPlaybackEngine::Presenter() { return parts_->Presenter; }
PlaybackCounters& TPlaybackEngine::Counters() { return parts_->Stats; }

}  // namespace kst
