// Stream components. Opened and closed by the read thread at start-up and
// shutdown, and by the component's caller inside SwitchStream (holding
// SwitchMutex, so the read thread routes no packet into a queue between its
// Destroy and the next Init).
#include "engine/playback/stream_component.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/ass_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/clocks.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"
#include "engine/playback/subtitles.h"
#include "engine/playback/video_decoder.h"

namespace kst {

namespace {

constexpr int kAudioDeviceSamples = 1024;  // sample frames per device buffer

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void LogError(PlaybackState& state, const std::string& text, bool setLastError = false) {
  state.Host->Log(ltError, text, setLastError);
}

const TExternalSubtitle* ExternalAt(const PlaybackState& state, int index);

// A stream the input adds after open (a transport stream's new program) may
// take the index of a file beside it: that index stays the file's, and the
// stream is never opened (it is not in the stream list either).
AVStream* StreamAt(const PlaybackState& state, int index) {
  const AVFormatContext* ic = state.Demux.FormatContext;
  if (!ic || index < 0 || index >= static_cast<int>(ic->nb_streams) || ExternalAt(state, index)) return nullptr;
  return ic->streams[index];
}

// The component's fixed decoder settings, as the library's option names.
// Options a decoder does not know stay unused.
void SetDecoderOptions(const TPlaybackOptions& wish, AVDictionaryOwner& options) {
  const auto set = [&](const char* key, int value) { options.Set(key, std::to_string(value).c_str()); };
  set("debug", wish.DebugFlags);
  set("bug", wish.WorkaroundBugs);
  set("lowres", wish.LowResolution);
  set("idct", wish.IdctAlgorithm);
  set("skip_frame", wish.SkipFrame);
  set("skip_idct", wish.SkipIdct);
  set("skip_loop_filter", wish.SkipLoopFilter);
  set("er", wish.ErrorRecognition);
  set("ec", wish.ErrorConcealment);
}

bool EnsureAudioBuffers(PlaybackState& state) {
  if (!state.Audio.DecodeBuffer) state.Audio.DecodeBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  if (!state.Audio.ConvertBuffer) state.Audio.ConvertBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  if (!state.Audio.Frame) state.Audio.Frame.reset(ff::av_frame_alloc());
  return state.Audio.DecodeBuffer && state.Audio.ConvertBuffer && state.Audio.Frame;
}

// Opens the device the callback feeds: signed 16-bit at the decoder's rate
// and channel count. SDL converts where the hardware differs (no changes
// allowed), so the callback always delivers exactly this format. Without a
// device (none, a busy one, an audio driver that does not start) the silent
// output takes its place when the host allows it: one line says so.
bool OpenAudioDevice(PlaybackState& state, const AVCodecContext& ctx, int channels, bool setLastError) {
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = ctx.sample_rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.silence = 0;
  want.samples = kAudioDeviceSamples;
  want.callback = AudioCallback;
  want.userdata = &state;
  SDL_AudioDeviceID device = 0;
  std::string error;
  {
    std::lock_guard lock(SdlGlobalsMutex());
    // The audio side starts apart from video and timers (sdl_globals.cpp),
    // so a machine without sound still shows pictures.
    if (sdl::SDL_WasInit(SDL_INIT_AUDIO) == 0 && sdl::SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      error = TrimBlanks(sdl::SDL_GetError());
    else if ((device = sdl::SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0)) == 0)
      error = TrimBlanks(sdl::SDL_GetError());
  }
  state.Audio.WithoutSound.store(false);
  if (device == 0) {
    if (!state.Options.SilentWithoutDevice || want.freq <= 0 || channels <= 0) {
      LogError(state, "SDL_OpenAudio() failed: " + error, setLastError);
      return false;
    }
    if (!state.Audio.Silent) state.Audio.Silent = std::make_unique<TSilentOutput>();
    state.Audio.SampleRate = want.freq;
    state.Audio.Channels = channels;
    state.Host->Log(ltInfo, "No audio device (" + error + "): playing without sound.", false);
    return true;
  }
  state.Audio.Device = device;
  state.Audio.SampleRate = have.freq;
  state.Audio.Channels = have.channels;
  // What the device still holds when a callback fills the next buffer: one
  // buffer queued ahead of it. SDL's dummy and disk drivers consume each
  // buffer as the callback returns (they sleep one buffer's time between
  // calls), so nothing is held there.
  const char* driver = sdl::SDL_GetCurrentAudioDriver();
  const bool consumesAtOnce = driver && (std::string(driver) == "dummy" || std::string(driver) == "disk");
  state.Audio.DeviceLatency.store(consumesAtOnce || have.freq <= 0 ? 0.0 : static_cast<double>(have.samples) / have.freq);
  state.Audio.HeardOffset.store(std::numeric_limits<double>::quiet_NaN());
  return true;
}

// The device starts pulling; without one the silent output starts instead,
// at the pace of the device's buffers.
bool StartAudioOutput(PlaybackState& state) {
  if (state.Audio.Device != 0) {
    sdl::SDL_PauseAudioDevice(state.Audio.Device, 0);
    return true;
  }
  if (!state.Audio.Silent) return false;
  const int rate = state.Audio.SampleRate;
  const int bytes = kAudioDeviceSamples * state.Audio.Channels * 2;
  const auto period = std::chrono::microseconds(static_cast<std::int64_t>(kAudioDeviceSamples) * 1000000 / rate);
  if (!state.Audio.Silent->Start(AudioCallback, &state, bytes, period)) return false;
  state.Audio.WithoutSound.store(true);
  return true;
}

void ReleaseConverter(PlaybackState& state) {
  state.Audio.Converter.reset();
  state.Audio.SourceLayout.Reset();
  state.Audio.FrameOffset = 0;
}

// A decoder whose thread could not be made: without the thread its queue
// would fill and hold the read thread for ever, so the stream does not open.
int FailDecoderThread(PlaybackState& state, int index, bool setLastError) {
  LogError(state, "SDL_CreateThread() failed.", setLastError);
  CloseStreamComponent(state, index);
  return -1;
}

const TExternalSubtitle* ExternalAt(const PlaybackState& state, int index) {
  const int k = index - state.Subtitles.ExternalBase;
  if (index < 0 || k < 0 || k >= static_cast<int>(state.Subtitles.External.size())) return nullptr;
  return &state.Subtitles.External[static_cast<std::size_t>(k)];
}

std::string NoLibassText() {
  return std::string("Text subtitles need libass (") + kAssFileName +
         "), which could not be loaded: this stream is not shown.";
}

// A file beside the video has no packets: its events go to the track at
// once, and no decoder thread runs for it.
int OpenExternalSubtitle(PlaybackState& state, int index, const TExternalSubtitle& file) {
  if (!state.Subtitles.Text.OpenExternal(file))
    state.Host->Log(ltInfo, AssLoaded() ? "Text subtitles could not be prepared: this stream is not shown."
                                        : NoLibassText(), false);
  state.Subtitles.TextStream.store(true);
  state.Subtitles.ExternalOpen.store(true);
  state.Subtitles.StreamIndex.store(index);
  return 0;
}

}  // namespace

int OpenStreamComponent(PlaybackState& state, int index, bool setLastError) {
  if (const TExternalSubtitle* file = ExternalAt(state, index)) return OpenExternalSubtitle(state, index, *file);
  AVStream* st = StreamAt(state, index);
  if (!st) return -1;
  const AVMediaType kind = st->codecpar->codec_type;

  AVCodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  const AVCodec* codec = nullptr;
  bool downmixOffered = false;
  if (ctx && ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) >= 0) {
    ctx->pkt_timebase = st->time_base;
    codec = ff::avcodec_find_decoder(ctx->codec_id);
  }
  AVDictionaryOwner options;
  SetDecoderOptions(state.Options, options);
  // Video decodes on as many threads as the decoder finds useful (frame and
  // slice threads); sound and subtitles are cheap and stay on one.
  if (kind == AVMEDIA_TYPE_VIDEO && state.Options.DecoderThreads != 1)
    options.Set("threads", state.Options.DecoderThreads > 1 ? std::to_string(state.Options.DecoderThreads).c_str() : "auto");
  else
    options.Set("threads", "1");
  // Decoders that can mix down deliver at most stereo.
  const bool wantDownmix = kind == AVMEDIA_TYPE_AUDIO && st->codecpar->ch_layout.nb_channels > 2;
  if (wantDownmix) options.Set("downmix", "stereo");
  if (!codec || ff::avcodec_open2(ctx.get(), codec, options.Get()) < 0) {
    LogError(state, "avcodec_open() failed.", setLastError);
    return -1;
  }
  // The library takes the options a decoder used out of the dictionary.
  if (wantDownmix) downmixOffered = ff::av_dict_get(*options.Get(), "downmix", nullptr, 0) == nullptr;

  if (kind == AVMEDIA_TYPE_AUDIO) {
    if (!EnsureAudioBuffers(state)) {
      LogError(state, "av_mallocz() failed.", setLastError);
      return -1;
    }
    const int channels = downmixOffered ? 2 : ctx->ch_layout.nb_channels;
    if (!OpenAudioDevice(state, *ctx, channels, setLastError)) return -1;
    state.Audio.SourceFormat = AV_SAMPLE_FMT_S16;
  }
  st->discard = AVDISCARD_DEFAULT;

  switch (kind) {
    case AVMEDIA_TYPE_AUDIO:
      state.Audio.Codec = std::move(ctx);
      state.Audio.Duration.store(st->duration == AV_NOPTS_VALUE
                                    ? -1
                                    : ff::av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE}));
      state.Audio.OutputSize.store(0);
      state.Audio.OutputIndex.store(0);
      state.Audio.Serial = state.Demux.FlushSerial.load();
      state.Audio.ReleasedSerial = state.Audio.Serial;
      state.Audio.HeldSince = 0;
      ResetAudioPacket(state);
      ReleaseConverter(state);
      Init(state.Audio.Queue);
      state.Audio.Stream.store(st);
      state.Audio.StreamIndex.store(index);
      if (!StartAudioOutput(state)) {
        LogError(state, "SDL_CreateThread() failed.", setLastError);
        CloseStreamComponent(state, index);
        return -1;
      }
      break;
    case AVMEDIA_TYPE_VIDEO:
      state.Video.FrameWidth.store(ctx->width);
      state.Video.FrameHeight.store(ctx->height);
      state.Stats.DecoderThreads.store(ctx->thread_count);
      state.Video.Codec = std::move(ctx);
      state.Presenter.FrameLastDelay = 0.04;
      state.Presenter.FrameTimer.store(static_cast<double>(ff::av_gettime()) / 1000000.0);
      state.Presenter.CurrentPtsTime.store(ff::av_gettime());
      Init(state.Video.Queue);
      state.Video.SeekPending.store(false);
      state.Video.DropBefore = kNoDropBefore;
      state.Video.Serial = state.Demux.FlushSerial.load();
      state.Video.Stream.store(st);
      state.Video.StreamIndex.store(index);
      if (!StartVideoDecoder(state)) return FailDecoderThread(state, index, setLastError);
      break;
    case AVMEDIA_TYPE_SUBTITLE: {
      const bool text = ctx->codec_descriptor && (ctx->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB);
      if (text && !state.Subtitles.Text.Open(*ctx))
        state.Host->Log(ltInfo, AssLoaded() ? "Text subtitles could not be prepared: this stream is not shown."
                                            : NoLibassText(), false);
      state.Subtitles.TextStream.store(text);
      state.Subtitles.Codec = std::move(ctx);
      Init(state.Subtitles.Queue);
      state.Subtitles.Stream.store(st);
      state.Subtitles.StreamIndex.store(index);
      if (!StartSubtitleDecoder(state)) return FailDecoderThread(state, index, setLastError);
      break;
    }
    default:
      break;
  }
  return 0;
}

void CloseStreamComponent(PlaybackState& state, int index) {
  if (ExternalAt(state, index)) {
    if (index != state.Subtitles.StreamIndex.load()) return;
    state.Subtitles.StreamIndex.store(-1);
    state.Subtitles.ExternalOpen.store(false);
    state.Subtitles.TextStream.store(false);
    state.Subtitles.Text.Close();
    return;
  }
  AVStream* st = StreamAt(state, index);
  if (!st) return;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      if (index != state.Audio.StreamIndex.load()) return;
      Abort(state.Audio.Queue);
      // Returns once a running callback has finished; none runs afterwards.
      if (const SDL_AudioDeviceID device = state.Audio.Device) {
        WaitServingMainThread([device] { sdl::SDL_CloseAudioDevice(device); });
        state.Audio.Device = 0;
      }
      if (state.Audio.Silent) {
        WaitServingMainThread([&state] { state.Audio.Silent.reset(); });
        state.Audio.WithoutSound.store(false);
      }
      Destroy(state.Audio.Queue);
      ReleaseConverter(state);
      ResetAudioPacket(state);
      if (state.Audio.Frame) ff::av_frame_unref(state.Audio.Frame.get());
      state.Audio.OutputSize.store(0);
      state.Audio.OutputIndex.store(0);
      state.Audio.Serial = state.Demux.FlushSerial.load();
      st->discard = AVDISCARD_ALL;
      state.Audio.Codec.reset();
      state.Audio.Stream.store(nullptr);
      state.Audio.StreamIndex.store(-1);
      state.Audio.Duration.store(-1);
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      if (index != state.Video.StreamIndex.load()) return;
      StopVideoDecoder(state);
      // Unpublished before anything is freed: a snapshot checks the index.
      state.Video.StreamIndex.store(-1);
      state.Video.Stream.store(nullptr);
      Destroy(state.Video.Queue);
      st->discard = AVDISCARD_ALL;
      state.Video.Codec.reset();
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (index != state.Subtitles.StreamIndex.load()) return;
      StopSubtitleDecoder(state);
      state.Subtitles.Text.Close();
      state.Subtitles.TextStream.store(false);
      Destroy(state.Subtitles.Queue);
      st->discard = AVDISCARD_ALL;
      state.Subtitles.Codec.reset();
      state.Subtitles.Stream.store(nullptr);
      state.Subtitles.StreamIndex.store(-1);
      break;
    default:
      break;
  }
}

void RereadForSubtitles(PlaybackState& state) {
  // A file beside the video holds all its events already.
  if (state.Subtitles.ExternalOpen.load()) return;
  if (!state.Demux.Seekable.load() || state.Subtitles.StreamIndex.load() < 0) return;
  // The picture on screen is where the user is.
  const double now = state.Presenter.CurrentPts.load(std::memory_order_relaxed);
  if (!std::isfinite(now)) return;
  RequestSeek(state, std::max<std::int64_t>(state.StartTime, std::llround(now * AV_TIME_BASE)), smPrecise);
}

bool SwitchStream(PlaybackState& state, int kind, int index) {
  const auto refuse = [&](const char* text) {
    LogError(state, text, true);
    return false;
  };
  // Excludes the read thread's routing while queues are destroyed and made
  // again; the read thread never waits for anything while holding it.
  std::lock_guard lock(state.Demux.SwitchMutex);
  // The read thread has begun closing the file: its shutdown closes all.
  if (state.AbortRequest.load() != 0 || !state.Demux.FormatContext) return false;
  const int current = kind == AVMEDIA_TYPE_VIDEO   ? state.Video.StreamIndex.load()
                      : kind == AVMEDIA_TYPE_AUDIO ? state.Audio.StreamIndex.load()
                                                   : state.Subtitles.StreamIndex.load();
  const int lowest = kind == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  if (current < lowest) return refuse("the current stream is not valid.");
  if (index < lowest) return refuse("the stream index is not valid.");
  const bool external = kind == AVMEDIA_TYPE_SUBTITLE && ExternalAt(state, index);
  if (!external && !StreamAt(state, index) && index != -1) return refuse("the stream index is not valid.");
  if (index == current) return true;
  if (index != -1 && !external) {
    const AVCodecParameters* par = state.Demux.FormatContext->streams[index]->codecpar;
    if (par->codec_type != kind) return refuse("the stream type is not matched.");
    switch (kind) {
      case AVMEDIA_TYPE_VIDEO:
      case AVMEDIA_TYPE_SUBTITLE:
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (par->sample_rate == 0 || par->ch_layout.nb_channels == 0) return refuse("the audio stream is not invalid.");
        break;
      default:
        return refuse("the stream type is invalid.");
    }
  }
  CloseStreamComponent(state, current);
  // A failure is logged there and kept as the last error: the old stream is
  // gone and the new one did not come, which the caller must hear.
  const bool opened = index == -1 || OpenStreamComponent(state, index, true) == 0;
  // A read thread resting at the end of the input queues the new video
  // stream's end-of-file packet.
  state.NotifyControl();
  return opened;
}

}  // namespace kst
