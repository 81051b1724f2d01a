// Opening a file and the read thread.
//
// Ownership of the state: OpenPlayback makes it and, on success, hands it to
// its caller, who frees it after ClosePlayback. On failure OpenPlayback frees
// it itself, once the read thread is done with it (OpenStatus -2) and joined.
#include "engine/playback/read_thread.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/media_input.h"
#include "engine/playback/play_events.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"
#include "engine/playback/stream_component.h"
#include "engine/playback/subtitles.h"
#include "engine/playback/video_refresh.h"
#include "engine/util/main_thread.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {

// The first refresh of a new file (ms).
constexpr int kFirstRefreshMs = 40;
// How long a failed read rests before it is tried again.
constexpr auto kReadRetry = std::chrono::milliseconds(100);

std::string WithFileName(std::string_view text, const PlaybackState& state) {
  std::string out(text);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, state.Options.FileName);
  return out;
}

void LogError(PlaybackState& state, std::string_view text) {
  state.Host->Log(ltError, WithFileName(text, state), false);
}

// True when Name is one of the input format's comma-separated names.
bool FormatNamed(const AVInputFormat* format, std::string_view name) {
  if (!format || !format->name) return false;
  std::string_view names(format->name);
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

// ---- Read thread: start-up

// Chooses the n-th stream of each kind the options ask for (the last one
// when there are fewer), opens the chosen streams; false when neither audio
// nor video could be opened.
bool ChooseAndOpenStreams(PlaybackState& state) {
  const TPlaybackOptions& wish = state.Options;
  int wantedAudio = wish.WantedAudioStream;
  int wantedVideo = wish.WantedVideoStream;
  int wantedSubtitle = wish.WantedSubtitleStream;
  AVFormatContext* ic = state.Demux.FormatContext;
  int audioIndex = -1, videoIndex = -1, subtitleIndex = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    st->discard = AVDISCARD_ALL;  // until a component opens it
    const int index = static_cast<int>(i);
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (wantedAudio-- >= 0 && !wish.DisableAudio) audioIndex = index;
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (wantedVideo-- >= 0 && !wish.DisableVideo) videoIndex = index;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (wantedSubtitle-- >= 0 && !wish.DisableVideo) subtitleIndex = index;
        break;
      default:
        break;
    }
  }
  // The files beside the input follow its own subtitle streams.
  for (std::size_t k = 0; k < state.Subtitles.External.size(); ++k)
    if (wantedSubtitle-- >= 0 && !wish.DisableVideo) subtitleIndex = state.Subtitles.ExternalBase + static_cast<int>(k);
  // No switch can come before the open has succeeded: no lock needed here.
  if (audioIndex >= 0) OpenStreamComponent(state, audioIndex);
  if (videoIndex >= 0) OpenStreamComponent(state, videoIndex);
  // Subtitles are drawn on the picture: without one nothing would show or
  // expire them.
  if (subtitleIndex >= 0 && state.Video.StreamIndex.load() >= 0) OpenStreamComponent(state, subtitleIndex);
  if (videoIndex < 0 && !wish.DisableDisplay) state.Audio.ShowWaveform.store(1, std::memory_order_relaxed);
  return state.Video.StreamIndex.load() >= 0 || state.Audio.StreamIndex.load() >= 0;
}

// Opens the input and its streams; false with the reason in LastError.
bool StartUp(PlaybackState& state, AVInputContextPtr& input) {
  IPlaybackHost& host = *state.Host;
  const TPlaybackOptions& wish = state.Options;
  TInputOptions options;
  options.Width = wish.FrameWidth;
  options.Height = wish.FrameHeight;
  if (wish.PixelFormat >= 0) {
    if (const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(wish.PixelFormat)))
      options.PixelFormat = name;
  }
  options.Format = wish.ForcedFormat;
  // A server that accepts and then stays silent must not hold Open forever.
  if (wish.NetworkTimeoutMs > 0) options.IoTimeoutUs = std::int64_t{wish.NetworkTimeoutMs} * 1000;
  const AVIOInterruptCB interrupt{InterruptCheck, &state};
  int err = OpenMediaInput(state.Options.FileName, options, interrupt, input);
  // A network input that timed out, or was abandoned, failed to deliver.
  if (err == AVERROR(ETIMEDOUT) || err == AVERROR_EXIT) err = AVERROR(EIO);
  if (err < 0) {
    host.SetLastError(OpenErrorText(state.Options.FileName, err));
    return false;
  }
  AVFormatContext* ic = input.get();
  state.Demux.FormatContext = ic;
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) {
    host.SetLastError(WithFileName("%s: could not find codec parameters", state));
    return false;
  }
  // The file's time line: positions are measured from its start and clamped
  // to its duration. Set before any decoder starts (the hook reads it).
  state.StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  state.Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
  // Reading the stream information may have met the end; playback starts over.
  if (ic->pb) ic->pb->eof_reached = 0;
  state.Demux.IsImageSequence.store(FormatNamed(ic->iformat, "image2"));
  state.Demux.IsCaptureDevice.store(FormatNamed(ic->iformat, "video4linux2"));
  // A pipe or a live stream: the demuxer would read on to a seek's target
  // (or fail part-way) and change what plays; seeks are refused instead.
  state.Demux.Seekable.store(!ic->pb || (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0);
  state.Subtitles.ExternalBase = static_cast<int>(ic->nb_streams);
  // Fonts attached to the input serve its text subtitles and the files beside it.
  state.Subtitles.Text.SetFonts(AttachedFonts(*ic));
  if (!wish.DisableVideo) LoadSideSubtitles(state);
  if (!ChooseAndOpenStreams(state)) {
    host.SetLastError(WithFileName("%s: could not open codecs, no stream to play.", state));
    return false;
  }
  return true;
}

// ---- Read thread: main loop

// Seeks to the keyframe at or before the target, so that what lies between
// it and the target can be decoded (precise) or shown (keyframe). Only when
// there is none before the target (it lies before the first keyframe) does
// the seek go forward. False when the input cannot seek.
bool SeekToKeyframe(PlaybackState& state, std::int64_t targetUs) {
  AVFormatContext* ic = state.Demux.FormatContext;
  if (!state.Demux.Seekable.load(std::memory_order_relaxed)) return false;
  const int video = state.Video.StreamIndex.load();
  const int audio = state.Audio.StreamIndex.load();
  // A file beside the input is not one of its streams.
  const int subtitle = state.Subtitles.ExternalOpen.load() ? -1 : state.Subtitles.StreamIndex.load();
  const int reference = video >= 0 ? video : (audio >= 0 ? audio : subtitle);
  std::int64_t target = targetUs;
  if (reference >= 0) target = ff::av_rescale_q(target, AVRational{1, AV_TIME_BASE}, ic->streams[reference]->time_base);
  return ff::av_seek_frame(ic, reference, target, AVSEEK_FLAG_BACKWARD) >= 0 ||
         ff::av_seek_frame(ic, reference, target, 0) >= 0;
}

void CarryOutSeek(PlaybackState& state, std::int64_t targetUs, bool precise) {
  if (!SeekToKeyframe(state, targetUs)) {
    LogError(state, "%s: error while seeking");
  } else {
    std::lock_guard lock(state.Demux.SwitchMutex);
    // Before the markers: each decoder reads them when it takes its own.
    state.Demux.FlushSerial.fetch_add(1);
    state.Demux.DropBefore.store(precise ? static_cast<double>(targetUs) / AV_TIME_BASE : kNoDropBefore,
                                 std::memory_order_relaxed);
    // A subtitle file beside the input has no queue: its events stay.
    const int subtitleQueued = state.Subtitles.ExternalOpen.load() ? -1 : state.Subtitles.StreamIndex.load();
    const std::pair<int, PacketQueue*> queues[] = {{state.Audio.StreamIndex.load(), &state.Audio.Queue},
                                                   {subtitleQueued, &state.Subtitles.Queue},
                                                   {state.Video.StreamIndex.load(), &state.Video.Queue}};
    if (state.Video.StreamIndex.load() >= 0) {
      state.Video.SeekPending.store(true);
      // The presenter may be waiting for the time of a picture from before
      // the seek: it looks again.
      state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::Wake});
    }
    for (const auto& [index, queue] : queues) {
      if (index < 0) continue;
      Flush(*queue);
      Put(*queue, state.FlushPacket, state.FlushPacket);
    }
    // A full ring of subtitles ahead of a backward seek would never expire
    // by time and would hold its decoder before the flush marker.
    if (state.Subtitles.StreamIndex.load() >= 0) DropQueuedSubtitles(state);
  }
}

// Routes one packet to the queue of its stream (or drops it). Under
// SwitchMutex, so a switch never has the queue destroyed meanwhile. While a
// file beside the input is shown, the subtitle index is the file's, which
// has no queue: a stream the input added later under that index is dropped.
void Route(PlaybackState& state, AVPacket& packet) {
  const AVPacket& flush = state.FlushPacket;
  std::lock_guard lock(state.Demux.SwitchMutex);
  const int index = packet.stream_index;
  if (index == state.Audio.StreamIndex.load()) {
    NotePacket(state.Stats, pkAudio);
    Put(state.Audio.Queue, packet, flush);
  } else if (index == state.Video.StreamIndex.load()) {
    NotePacket(state.Stats, pkVideo);
    Put(state.Video.Queue, packet, flush);
  } else if (index == state.Subtitles.StreamIndex.load() && !state.Subtitles.ExternalOpen.load()) {
    NotePacket(state.Stats, pkSubtitle);
    Put(state.Subtitles.Queue, packet, flush);
  } else
    ff::av_packet_unref(&packet);
}

// The empty packet that tells the video decoder the file has ended.
void QueueEndOfFile(PlaybackState& state, AVPacket& packet) {
  std::lock_guard lock(state.Demux.SwitchMutex);
  const int video = state.Video.StreamIndex.load();
  if (video < 0) return;
  ff::av_packet_unref(&packet);
  packet.stream_index = video;
  Put(state.Video.Queue, packet, state.FlushPacket);
}

bool Aborting(const PlaybackState& state) { return state.AbortRequest.load(std::memory_order_relaxed) != 0; }

// True when the read thread has something to do besides waiting for room or
// for a seek: checked under ControlMutex by the waits below.
bool ControlChanged(const PlaybackState& state) {
  return Aborting(state) || state.Demux.SeekRequest.load(std::memory_order_acquire) != 0 ||
         state.Paused.load(std::memory_order_relaxed) != state.Demux.LastPaused;
}

void MainLoop(PlaybackState& state, AVPacket& packet) {
  AVFormatContext* ic = state.Demux.FormatContext;
  bool endOfFile = false;
  // The video stream the end-of-file packet went to (-1: none yet): a stream
  // switched in after the end needs one of its own.
  int endQueuedFor = -1;
  while (!Aborting(state)) {
    const int paused = state.Paused.load(std::memory_order_relaxed);
    if (paused != state.Demux.LastPaused) {
      state.Demux.LastPaused = paused;
      if (paused)
        ff::av_read_pause(ic);
      else
        ff::av_read_play(ic);
    }
    if (state.Demux.SeekRequest.load(std::memory_order_acquire)) {
      std::unique_lock lock(state.ControlMutex);
      const std::uint32_t serial = state.Demux.SeekSerial.load(std::memory_order_relaxed);
      const std::int64_t target = state.Demux.SeekTarget.load(std::memory_order_relaxed);
      const bool precise = state.Demux.SeekPrecise.load(std::memory_order_relaxed);
      lock.unlock();
      CarryOutSeek(state, target, precise);
      state.Demux.EndLogged = false;
      endOfFile = false;
      state.Demux.InputEnded.store(false, std::memory_order_relaxed);
      endQueuedFor = -1;
      lock.lock();
      // A request that came meanwhile stays pending: the next pass takes it.
      if (state.Demux.SeekSerial.load(std::memory_order_relaxed) == serial)
        state.Demux.SeekRequest.store(0, std::memory_order_release);
      lock.unlock();
      state.NotifyControl();  // a pause may wait for this one
      continue;
    }
    if (QueuesFull(state)) {
      // The take that drains a full queue to its room mark wakes this wait.
      const TFullQueues full = FullQueues(state);
      state.WaitControl([&] { return ControlChanged(state) || RoomToRead(state, full); });
      continue;
    }
    // The end is what the demultiplexer reports, not its byte reader's flag:
    // that one rises while parsers and read-ahead still hold packets (a
    // short FLAC file would lose half of its frames).
    if (endOfFile) {
      const int video = state.Video.StreamIndex.load();
      if (video >= 0 && video != endQueuedFor) {
        QueueEndOfFile(state, packet);
        endQueuedFor = video;
      }
      // Until a seek, a pause change, a video switch or the close.
      state.WaitControl([&] { return ControlChanged(state) || state.Video.StreamIndex.load() != endQueuedFor; });
      continue;
    }
    const int result = ff::av_read_frame(ic, &packet);
    if (result < 0) {
      if (!state.Demux.IsImageSequence.load() && !state.Demux.EndLogged) {
        state.Demux.EndLogged = true;
        LogError(state, "%s: error or end of file");
      }
      // After the line: hosts hear of the end of the input before the end of playback.
      state.Demux.InputEnded.store(true, std::memory_order_relaxed);
      if (result == AVERROR_EOF || (ic->pb && ff::avio_feof(ic->pb))) endOfFile = true;
      if (ic->pb && ic->pb->error) break;
      if (!endOfFile) {
        // A read that failed but may succeed later (a capture device, a
        // stream that stalls) is tried again after a short rest, unless a
        // seek, a pause or the close comes first.
        std::unique_lock lock(state.ControlMutex);
        state.ControlCond.wait_for(lock, kReadRetry, [&] { return ControlChanged(state); });
      }
      continue;
    }
    Route(state, packet);
  }
}

// ---- Read thread: shutdown

void Shutdown(PlaybackState& state, AVInputContextPtr& input, bool failed) {
  if (state.Demux.OpenStatus.load() != 1) state.Demux.OpenStatus.store(-1);
  // A switch under way finishes first; later ones see AbortRequest and leave
  // the components alone. Not held while closing: a switch waiting for the
  // lock on the user-interface thread would not serve the decoder threads
  // this thread joins.
  { std::lock_guard lock(state.Demux.SwitchMutex); }
  CloseStreamComponent(state, state.Audio.StreamIndex.load());
  CloseStreamComponent(state, state.Video.StreamIndex.load());
  CloseStreamComponent(state, state.Subtitles.StreamIndex.load());
  state.Demux.FormatContext = nullptr;
  input.reset();
  if (failed) PostQuitEvent(state);
  if (state.Demux.OpenStatus.load() == -1) {
    // The last touch of the state: OpenPlayback may free it from here on.
    state.Demux.OpenStatus.store(-2);
    NotifyMainThread();
  }
}

}  // namespace

bool QueuesFull(const PlaybackState& state) {
  const TFullQueues full = FullQueues(state);
  return full.Audio || full.Video || full.Subtitles;
}

TFullQueues FullQueues(const PlaybackState& state) {
  return {state.Audio.Queue.ByteSize.load(std::memory_order_relaxed) > kMaxAudioQueueBytes,
          state.Video.Queue.ByteSize.load(std::memory_order_relaxed) > kMaxVideoQueueBytes,
          state.Subtitles.Queue.ByteSize.load(std::memory_order_relaxed) > kMaxSubtitleQueueBytes};
}

bool RoomToRead(const PlaybackState& state, const TFullQueues& full) {
  const auto drained = [](bool wasFull, const PacketQueue& q, int limit) {
    return !wasFull || q.ByteSize.load(std::memory_order_relaxed) <= RoomMark(limit);
  };
  return drained(full.Audio, state.Audio.Queue, kMaxAudioQueueBytes) &&
         drained(full.Video, state.Video.Queue, kMaxVideoQueueBytes) &&
         drained(full.Subtitles, state.Subtitles.Queue, kMaxSubtitleQueueBytes);
}

int InterruptCheck(void* opaque) {
  const auto* state = static_cast<const PlaybackState*>(opaque);
  return state && state->AbortRequest.load(std::memory_order_relaxed) == 1 ? 1 : 0;
}

void PostQuitEvent(PlaybackState& state) { state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::Quit}); }

int ReadThreadProc(void* arg) {
  PlaybackState& state = *static_cast<PlaybackState*>(arg);
  state.Video.StreamIndex.store(-1);
  state.Audio.StreamIndex.store(-1);
  state.Subtitles.StreamIndex.store(-1);
  AVInputContextPtr input;
  // One packet record serves every read; the library only fills it.
  AVPacketPtr packet(ff::av_packet_alloc());
  bool opened = false;
  if (!packet)
    state.Host->SetLastError("av_mallocz() failed.");
  else
    opened = StartUp(state, input);
  if (opened) {
    state.Demux.OpenStatus.store(1);
    NotifyMainThread();
    // A demultiplexer may add streams while it reads (transport streams):
    // the host describes the file first, then reading begins.
    state.WaitControl([&] { return !state.Demux.Held.load() || Aborting(state); });
    MainLoop(state, *packet);
    // After a read error the thread stays until the state is closed.
    state.WaitControl([&] { return Aborting(state); });
  }
  packet.reset();
  Shutdown(state, input, !opened);
  return 0;
}

void StartReading(PlaybackState& state) {
  {
    std::lock_guard lock(state.ControlMutex);
    state.Demux.Held.store(false);
  }
  state.NotifyControl();
}

std::unique_ptr<PlaybackState> OpenPlayback(IPlaybackHost& host, const TPlaybackOptions& options, bool holdReading) {
  std::unique_ptr<PlaybackState> state;
  try {
    state = std::make_unique<PlaybackState>();
  } catch (const std::bad_alloc&) {
  }
  if (state) {
    state->Audio.DecodeBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
    state->Audio.ConvertBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  }
  if (!state || !state->Audio.DecodeBuffer || !state->Audio.ConvertBuffer) {
    host.Log(ltError, "av_mallocz() failed.", true);
    return nullptr;
  }
  state->Host = &host;
  state->Options = options;
  state->Subtitles.DelayMs.store(options.SubtitleDelayMs);
  state->Demux.Held.store(holdReading);
  // A host's window or a headless driver: the play thread sleeps on its own
  // queue. SDL's own window on a real display: in SDL's queue (its events).
  state->Presenter.Events.SetSdlWait(options.HostWindow == 0 && !HeadlessVideoDriver());
  ScheduleRefresh(*state, kFirstRefreshMs);
  state->SyncType.store(options.SyncType);
  if (!state->Demux.Thread.Start(ReadThreadProc, "kst-read", state.get())) {
    host.Log(ltError, "SDL_CreateThread() failed.", true);
    return nullptr;
  }
  // The read thread reports each step with NotifyMainThread.
  ServeUntil([&] { return state->Demux.OpenStatus.load() != 0; });
  if (state->Demux.OpenStatus.load() > 0) return state;
  ServeUntil([&] { return state->Demux.OpenStatus.load() != -1; });
  // The thread no longer touches the state; joining it only reclaims it.
  state->Demux.Thread.Join();
  return nullptr;
}

void ClosePlayback(PlaybackState& state) {
  state.AbortRequest.store(1);
  state.NotifyControl();
  // The read thread closes the stream components; their threads may be
  // handing a call to the user-interface thread meanwhile (Join serves).
  state.Demux.Thread.Join();
  // Under the picture lock: a snapshot may be copying the picture right now.
  std::lock_guard lock(state.Video.PictureMutex);
  for (PictureSlot& slot : state.Video.Pictures) {
    slot.Overlay.reset();
    slot.Shown.reset();
  }
}

}  // namespace kst
