// The engine's wiring, the streams' opening and closing, and the seek.
//
// Ownership: Open makes the engine and, on success, hands it to its host,
// who closes and frees it. On failure Open frees it itself, once the read
// thread is done with it and joined.
#include "engine/playback/playback_engine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/control.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/demuxer.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/presenter.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/snapshot.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/video_decoder.h"

namespace kst {

namespace {

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

AVMediaType MediaType(TStreamKind kind) {
  switch (kind) {
    case TStreamKind::Audio:
      return AVMEDIA_TYPE_AUDIO;
    case TStreamKind::Video:
      return AVMEDIA_TYPE_VIDEO;
    case TStreamKind::Subtitle:
      break;
  }
  return AVMEDIA_TYPE_SUBTITLE;
}

// One user of SDL for as long as the engine lives: made first, let go last.
class TSdlUse {
 public:
  TSdlUse() : held_(AcquireSdl(error_)) {}
  ~TSdlUse() {
    if (held_) ReleaseSdl();
  }
  TSdlUse(const TSdlUse&) = delete;
  TSdlUse& operator=(const TSdlUse&) = delete;
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::string error_;
  bool held_;
};

}  // namespace

TSnapshotBuffer::TSnapshotBuffer() : converter_(NewBitmapConverter()) {}
TSnapshotBuffer::~TSnapshotBuffer() = default;
void TSnapshotBuffer::Reset() { ResetConverter(*converter_); }

// Declared in the order they are made: each part is built from those above
// it and goes before them. SDL is let go last.
struct TPlaybackEngine::TParts final : TDemuxer::IOwner {
  TParts(IPlaybackHost& host, const TPlaybackOptions& wish)
      : Host(host),
        Options(wish),
        Clock(Control, wish.SyncType, wish.SyncCorrection, [this] { Presenter.Wake(); }),
        Audio(host, Options, Control, Clock, Stats),
        Video(host, Options, Control, Clock, Stats, [this] { Presenter.Wake(); }),
        Subtitles(host, Options, Control),
        Presenter(host, Options, Control, Clock, Stats,
                  TPresenter::TInputs{Video.Pictures(), Subtitles.Output(), Audio.Waveform(), Audio.Queue(),
                                      Video.Queue()}),
        Demuxer(host, Options, Control, Stats, TDemuxer::TQueues{Audio.Queue(), Video.Queue(), Subtitles.Queue()},
                *this) {}

  // ---- The read thread's requests
  bool OpenStreams(AVFormatContext& input) override;
  void CarryOutSeek(const TSeekRequest& request) override;
  void CloseStreams() override;
  void OpenFailed() override { Presenter.Quit(); }

  AVStream* StreamAt(int index) const;
  int OpenStream(int index, bool setLastError = false);
  void CloseStream(int index);
  int CurrentIndex(TStreamKind kind) const {
    return kind == TStreamKind::Subtitle ? Subtitles.StreamIndex() : Demuxer.Route(kind);
  }

  TSdlUse Sdl;
  IPlaybackHost& Host;
  const TPlaybackOptions Options;
  TControl Control;
  PlaybackCounters Stats;
  TMasterClock Clock;
  TAudioOutput Audio;
  TVideoDecoder Video;
  TSubtitleDecoder Subtitles;
  TPresenter Presenter;
  TDemuxer Demuxer;
  bool Closed = false;
};

// ---- Streams

// A stream the input adds after open (a transport stream's new program) may
// take the index of a file beside it: that index stays the file's, and the
// stream is never opened (it is not in the stream list either).
AVStream* TPlaybackEngine::TParts::StreamAt(int index) const {
  const AVFormatContext* ic = Demuxer.Input();
  if (!ic || index < 0 || index >= static_cast<int>(ic->nb_streams) || Subtitles.FileAt(index)) return nullptr;
  return ic->streams[index];
}

// 0, or -1 with the reason logged (and kept as the host's last error when
// SetLastError). Opened at start-up on the read thread, in a switch on its
// caller's thread under the switch lock: no packet is routed meanwhile.
int TPlaybackEngine::TParts::OpenStream(int index, bool setLastError) {
  // A file beside the video has no packets: its events go to the track at
  // once, and no decoder thread runs for it.
  if (Subtitles.FileAt(index)) {
    Subtitles.OpenFile(index);
    return 0;
  }
  AVStream* st = StreamAt(index);
  if (!st) return -1;
  TOpenedDecoder decoder = OpenDecoder(*st, Options);
  if (!decoder.Codec) {
    Host.Log(ltError, "avcodec_open() failed.", setLastError);
    return -1;
  }
  // A decoder whose thread could not be made: without the thread its queue
  // would fill and hold the read thread for ever, so the stream does not open.
  const auto noThread = [&] {
    Host.Log(ltError, "SDL_CreateThread() failed.", setLastError);
    return -1;
  };
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      const int channels = decoder.Downmixed ? 2 : decoder.Codec->ch_layout.nb_channels;
      if (!Audio.Open(*st, std::move(decoder.Codec), channels, setLastError)) return -1;
      Demuxer.SetRoute(TStreamKind::Audio, index);
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      Presenter.ResetFrameDelay();
      if (!Video.Open(*st, std::move(decoder.Codec), Demuxer.TimeLine().StartUs)) return noThread();
      Demuxer.SetRoute(TStreamKind::Video, index);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (!Subtitles.Open(*st, std::move(decoder.Codec))) return noThread();
      Demuxer.SetRoute(TStreamKind::Subtitle, index);
      break;
    default:
      st->discard = AVDISCARD_DEFAULT;
      break;
  }
  return 0;
}

void TPlaybackEngine::TParts::CloseStream(int index) {
  if (Subtitles.FileAt(index)) {
    if (index == Subtitles.StreamIndex()) Subtitles.Close();
    return;
  }
  const AVStream* st = StreamAt(index);
  if (!st) return;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (index != Demuxer.Route(TStreamKind::Audio)) return;
      Audio.Close();
      Demuxer.SetRoute(TStreamKind::Audio, -1);
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (index != Demuxer.Route(TStreamKind::Video)) return;
      Video.Close();
      Demuxer.SetRoute(TStreamKind::Video, -1);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (index != Demuxer.Route(TStreamKind::Subtitle)) return;
      Subtitles.Close();
      Demuxer.SetRoute(TStreamKind::Subtitle, -1);
      break;
    default:
      break;
  }
}

// Chooses the n-th stream of each kind the options ask for (the last one
// when there are fewer) and opens the chosen streams; false when neither
// audio nor video could be opened. No switch can come before the open has
// succeeded: no lock needed here.
bool TPlaybackEngine::TParts::OpenStreams(AVFormatContext& ic) {
  Presenter.SetTimeLine(Demuxer.TimeLine());
  // Fonts attached to the input serve its text subtitles and the files beside it.
  Subtitles.Output().Text.SetFonts(AttachedFonts(ic));
  Subtitles.LoadFiles(static_cast<int>(ic.nb_streams), !Options.DisableVideo);
  int wantedAudio = Options.WantedAudioStream;
  int wantedVideo = Options.WantedVideoStream;
  int wantedSubtitle = Options.WantedSubtitleStream;
  int audioIndex = -1, videoIndex = -1, subtitleIndex = -1;
  for (unsigned i = 0; i < ic.nb_streams; ++i) {
    AVStream* st = ic.streams[i];
    st->discard = AVDISCARD_ALL;  // until a stage opens it
    const int index = static_cast<int>(i);
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (wantedAudio-- >= 0 && !Options.DisableAudio) audioIndex = index;
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (wantedVideo-- >= 0 && !Options.DisableVideo) videoIndex = index;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (wantedSubtitle-- >= 0 && !Options.DisableVideo) subtitleIndex = index;
        break;
      default:
        break;
    }
  }
  // The files beside the input follow its own subtitle streams.
  for (std::size_t k = 0; k < Subtitles.Files().size(); ++k)
    if (wantedSubtitle-- >= 0 && !Options.DisableVideo) subtitleIndex = Subtitles.ExternalBase() + static_cast<int>(k);
  if (audioIndex >= 0) OpenStream(audioIndex);
  if (videoIndex >= 0) OpenStream(videoIndex);
  // Subtitles are drawn on the picture: without one nothing would show or
  // expire them.
  if (subtitleIndex >= 0 && Demuxer.Route(TStreamKind::Video) >= 0) OpenStream(subtitleIndex);
  if (videoIndex < 0 && !Options.DisableDisplay) Audio.Waveform().SetShown(true);
  return Demuxer.Route(TStreamKind::Video) >= 0 || Demuxer.Route(TStreamKind::Audio) >= 0;
}

void TPlaybackEngine::TParts::CloseStreams() {
  CloseStream(Demuxer.Route(TStreamKind::Audio));
  CloseStream(Demuxer.Route(TStreamKind::Video));
  CloseStream(Subtitles.StreamIndex());
}

// ---- The seek, on the read thread
//
// The input goes to the keyframe at or before the target; the seek is
// counted (the new position's serial); each queue is emptied and gets a
// flush mark with the serial and the precise target. Each decoder flushes
// on its mark and takes the target: the video decoder decodes on without
// converting until the picture that holds the target, the audio output cuts
// its first frame at the target sample. A picture queued before carries the
// old serial and is thrown away by the presenter. Then the hand-shake: the
// sound of the new position waits for its first picture, which waits for
// that sound to be heard (the clock's). No position is reported meanwhile.
void TPlaybackEngine::TParts::CarryOutSeek(const TSeekRequest& request) {
  const int video = Demuxer.Route(TStreamKind::Video);
  const int audio = Demuxer.Route(TStreamKind::Audio);
  const int subtitle = Demuxer.Route(TStreamKind::Subtitle);
  const int reference = video >= 0 ? video : (audio >= 0 ? audio : subtitle);
  if (!Demuxer.SeekToKeyframe(request.TargetUs, reference)) return;
  std::lock_guard lock(Demuxer.SwitchMutex());
  const TFlushMark mark{Control.NewPosition(),
                        request.Precise ? static_cast<double>(request.TargetUs) / AV_TIME_BASE : kNoDropBefore};
  if (video >= 0) {
    Clock.SetSeekPending(true);
    // The presenter may be waiting for the time of a picture from before
    // the seek: it looks again.
    Presenter.Wake();
  }
  // A subtitle file beside the input has no queue (no route): its events stay.
  const std::pair<int, TPacketQueue*> queues[] = {
      {audio, &Audio.Queue()}, {subtitle, &Subtitles.Queue()}, {video, &Video.Queue()}};
  for (const auto& [index, queue] : queues) {
    if (index < 0) continue;
    queue->Clear();
    queue->PutFlush(mark);
  }
  // A full ring of subtitles ahead of a backward seek would never expire by
  // time and would hold its decoder before the flush mark.
  if (Subtitles.StreamIndex() >= 0) Subtitles.Output().Ring.DropQueued();
}

// ---- The engine

TPlaybackEngine::TPlaybackEngine(IPlaybackHost& host, const TPlaybackOptions& options)
    : parts_(std::make_unique<TParts>(host, options)) {}

TPlaybackEngine::~TPlaybackEngine() {
  if (parts_) Close();
}

std::unique_ptr<TPlaybackEngine> TPlaybackEngine::Create(IPlaybackHost& host, const TPlaybackOptions& options) {
  std::unique_ptr<TPlaybackEngine> engine;
  try {
    engine.reset(new TPlaybackEngine(host, options));
  } catch (const std::bad_alloc&) {
  }
  if (engine && !engine->parts_->Sdl.Held()) {
    host.Log(ltError, "Could not initialize SDL: " + TrimBlanks(engine->parts_->Sdl.Error()), true);
    return nullptr;
  }
  if (!engine || !engine->parts_->Audio.AllocateBuffers()) {
    host.Log(ltError, "av_mallocz() failed.", true);
    return nullptr;
  }
  // SDL_WINDOWEVENT stays on: it carries resize and expose of SDL's own window.
  sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  sdl::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
  return engine;
}

bool TPlaybackEngine::Start(bool holdReading) {
  if (parts_->Demuxer.Start(holdReading)) return true;
  parts_->Host.Log(ltError, "SDL_CreateThread() failed.", true);
  return false;
}

bool TPlaybackEngine::WaitOpened() { return parts_->Demuxer.WaitOpened() > 0; }

std::unique_ptr<TPlaybackEngine> TPlaybackEngine::Open(IPlaybackHost& host, const TPlaybackOptions& options,
                                                      bool holdReading) {
  std::unique_ptr<TPlaybackEngine> engine = Create(host, options);
  if (!engine || !engine->Start(holdReading) || !engine->WaitOpened()) return nullptr;
  return engine;
}

void TPlaybackEngine::StartReading() { parts_->Demuxer.StartReading(); }

void TPlaybackEngine::Close() {
  TParts& p = *parts_;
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
  TParts& p = *parts_;
  // A pending seek is carried out before the pause state changes.
  p.Control.WaitSeekDone();
  const bool paused = !p.Control.Paused();
  p.Control.SetPaused(paused);
  if (paused) return;
  p.Clock.Resumed();
  // The play thread sleeps while paused: it has something to show again.
  p.Presenter.Wake();
}

bool TPlaybackEngine::SeekPending() const { return parts_->Control.SeekRequested() && !parts_->Control.Aborting(); }

void TPlaybackEngine::WaitSeekDone() const { parts_->Control.WaitSeekDone(); }

void TPlaybackEngine::Seek(std::int64_t positionUs, TSeekMode mode) {
  std::int64_t target = positionUs;
  if (const AVFormatContext* fc = parts_->Demuxer.Input()) {
    if (fc->duration != AV_NOPTS_VALUE && fc->duration < target) target = fc->duration;
    if (fc->start_time != AV_NOPTS_VALUE) target += fc->start_time;
  }
  RequestSeek(target, mode);
}

void TPlaybackEngine::RequestSeek(std::int64_t targetUs, TSeekMode mode) {
  NoteSeekRequested(parts_->Stats, ff::av_gettime());
  parts_->Control.RequestSeek(targetUs, mode == smPrecise);
}

int TPlaybackEngine::StreamIndex(TStreamKind kind) const { return parts_->CurrentIndex(kind); }

bool TPlaybackEngine::SwitchStream(TStreamKind kind, int index) {
  TParts& p = *parts_;
  const auto refuse = [&](const char* text) {
    p.Host.Log(ltError, text, true);
    return false;
  };
  // Excludes the read thread's routing while queues are released and made
  // again; the read thread never waits for anything while holding it.
  std::lock_guard lock(p.Demuxer.SwitchMutex());
  // The read thread has begun closing the file: its shutdown closes all.
  if (p.Control.Aborting() || !p.Demuxer.Input()) return false;
  const int current = p.CurrentIndex(kind);
  const int lowest = kind == TStreamKind::Subtitle ? -1 : 0;
  if (current < lowest) return refuse("the current stream is not valid.");
  if (index < lowest) return refuse("the stream index is not valid.");
  const bool file = kind == TStreamKind::Subtitle && p.Subtitles.FileAt(index);
  if (!file && !p.StreamAt(index) && index != -1) return refuse("the stream index is not valid.");
  if (index == current) return true;
  if (index != -1 && !file) {
    const AVCodecParameters* par = p.Demuxer.Input()->streams[index]->codecpar;
    if (par->codec_type != MediaType(kind)) return refuse("the stream type is not matched.");
    if (kind == TStreamKind::Audio && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
      return refuse("the audio stream is not invalid.");
  }
  p.CloseStream(current);
  // A failure is logged there and kept as the last error: the old stream is
  // gone and the new one did not come, which the caller must hear.
  const bool opened = index == -1 || p.OpenStream(index, true) == 0;
  // A read thread resting at the end of the input queues the new video
  // stream's end-of-file packet.
  p.Control.Notify();
  return opened;
}

void TPlaybackEngine::RereadForSubtitles() {
  TParts& p = *parts_;
  // A file beside the video holds all its events already.
  if (p.Subtitles.FileOpen()) return;
  if (!p.Demuxer.Seekable() || p.Subtitles.StreamIndex() < 0) return;
  // The picture on screen is where the user is.
  const double now = p.Clock.CurrentPts();
  if (!std::isfinite(now)) return;
  RequestSeek(std::max<std::int64_t>(p.Demuxer.TimeLine().StartUs, std::llround(now * AV_TIME_BASE)), smPrecise);
}

int TPlaybackEngine::AddSubtitleFile(const std::string& path) {
  TParts& p = *parts_;
  TExternalSubtitle subtitle;
  if (!ReadSubtitleFile({path, ""}, p.Options.SubtitleFallbackEncoding, p.Host, subtitle)) return -1;
  // Switches read the list under this lock; the read thread's shutdown
  // reads it once the abort is set, which is checked under it.
  std::lock_guard lock(p.Demuxer.SwitchMutex());
  if (p.Control.Aborting() || !p.Demuxer.Input()) return -1;
  return p.Subtitles.AddFile(std::move(subtitle));
}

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

void TPlaybackEngine::RunPlayLoop() { parts_->Presenter.Run(); }
void TPlaybackEngine::CloseSurface() { parts_->Presenter.CloseSurface(); }
void TPlaybackEngine::Quit() { parts_->Presenter.Quit(); }

void TPlaybackEngine::PostHostResize(int width, int height) {
  // Not once SDL is shutting down: no event goes into a queue it tears down.
  if (SdlVideoRunning()) parts_->Presenter.PostHostResize(width, height);
}

void TPlaybackEngine::PostHostExpose() {
  if (SdlVideoRunning()) parts_->Presenter.PostHostExpose();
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
