#include "engine/playback/engine_parts.h"

#include <utility>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/sdl_globals.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {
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
}  // namespace

TSdlUse::TSdlUse(bool video) : video_(video), held_(AcquireSdl(error_, video)) {}

TSdlUse::~TSdlUse() {
  if (held_) ReleaseSdl(video_);
}

bool TEngineParts::Ready() {
  if (!Sdl.Held()) {
    Host.Log(ltError, "Could not initialize SDL: " + TrimBlanks(Sdl.Error()), true);
    return false;
  }
  if (!Audio.AllocateBuffers()) {
    OutOfMemory(Host);
    return false;
  }
  // SDL_WINDOWEVENT stays on: it carries resize and expose of SDL's own window.
  sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  sdl::SDL_EventState(SDL_USEREVENT, SDL_IGNORE);
  return true;
}

void TEngineParts::OutOfMemory(IPlaybackHost& host) { host.Log(ltError, "av_mallocz() failed.", true); }

bool TEngineParts::Start(bool holdReading) {
  if (Demuxer.Start(holdReading)) return true;
  Host.Log(ltError, "SDL_CreateThread() failed.", true);
  return false;
}

// ---- Streams

// A stream the input adds after open (a transport stream's new program) may
// take the index of a file beside it: that index stays the file's, and the
// stream is never opened (it is not in the stream list either).
AVStream* TEngineParts::StreamAt(int index) const {
  const AVFormatContext* ic = Demuxer.Input();
  if (!ic || index < 0 || index >= static_cast<int>(ic->nb_streams) || Subtitles.FileAt(index)) return nullptr;
  return ic->streams[index];
}

// 0, or -1 with the reason logged (and kept as the host's last error when
// SetLastError). Opened at start-up on the read thread, in a switch on its
// caller's thread under the switch lock: no packet is routed meanwhile.
int TEngineParts::OpenStream(int index, bool setLastError) {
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
      Steps.SetFrameDuration(NominalFrameDuration(*st));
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

void TEngineParts::CloseStream(int index) {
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
bool TEngineParts::OpenStreams(AVFormatContext& ic) {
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

void TEngineParts::CloseStreams() {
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
void TEngineParts::CarryOutSeek(const TSeekRequest& request) {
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

bool TEngineParts::SwitchStream(TStreamKind kind, int index) {
  const auto refuse = [&](const char* text) {
    Host.Log(ltError, text, true);
    return false;
  };
  // Excludes the read thread's routing while queues are released and made
  // again; the read thread never waits for anything while holding it.
  std::lock_guard lock(Demuxer.SwitchMutex());
  // The read thread has begun closing the file: its shutdown closes all.
  if (Control.Aborting() || !Demuxer.Input()) return false;
  const int current = CurrentIndex(kind);
  const int lowest = kind == TStreamKind::Subtitle ? -1 : 0;
  if (current < lowest) return refuse("the current stream is not valid.");
  if (index < lowest) return refuse("the stream index is not valid.");
  const bool file = kind == TStreamKind::Subtitle && Subtitles.FileAt(index);
  if (!file && !StreamAt(index) && index != -1) return refuse("the stream index is not valid.");
  if (index == current) return true;
  if (index != -1 && !file) {
    const AVCodecParameters* par = Demuxer.Input()->streams[index]->codecpar;
    if (par->codec_type != MediaType(kind)) return refuse("the stream type is not matched.");
    if (kind == TStreamKind::Audio && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
      return refuse("the audio stream is not invalid.");
  }
  CloseStream(current);
  // A failure is logged there and kept as the last error: the old stream is
  // gone and the new one did not come, which the caller must hear.
  const bool opened = index == -1 || OpenStream(index, true) == 0;
  // A read thread resting at the end of the input queues the new video
  // stream's end-of-file packet.
  Control.Notify();
  return opened;
}

int TEngineParts::AddSubtitleFile(const std::string& path) {
  TExternalSubtitle subtitle;
  if (!ReadSubtitleFile({path, ""}, Options.SubtitleFallbackEncoding, Host, subtitle)) return -1;
  // Switches read the list under this lock; the read thread's shutdown
  // reads it once the abort is set, which is checked under it.
  std::lock_guard lock(Demuxer.SwitchMutex());
  if (Control.Aborting() || !Demuxer.Input()) return -1;
  return Subtitles.AddFile(std::move(subtitle));
}

}  // namespace kst
