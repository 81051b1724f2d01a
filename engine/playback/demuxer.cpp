// The read thread. Ownership: the thread opens the input and closes it as it
// ends; between the two it is the only writer of everything here but the
// routes.
#include "engine/playback/demuxer.h"

#include <chrono>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/media_input.h"
#include "engine/util/main_thread.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {

// How long a failed read rests before it is tried again.
constexpr auto kReadRetry = std::chrono::milliseconds(100);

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

}  // namespace

TDemuxer::TDemuxer(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control, PlaybackCounters& stats,
                   TQueues queues, IOwner& owner)
    : host_(host), options_(options), control_(control), stats_(stats), queues_(queues), owner_(owner) {}

std::string TDemuxer::WithFileName(std::string_view text) const {
  std::string out(text);
  const std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, options_.FileName);
  return out;
}

bool TDemuxer::Start(bool hold) {
  held_.store(hold);
  return thread_.Start(ThreadProc, "kst-read", this);
}

int TDemuxer::WaitOpened() {
  // The read thread reports each step with NotifyMainThread.
  ServeUntil([&] { return openStatus_.load() != 0; });
  if (openStatus_.load() > 0) return 1;
  ServeUntil([&] { return openStatus_.load() != -1; });
  // The thread no longer touches the engine; joining it only reclaims it.
  thread_.Join();
  return -2;
}

void TDemuxer::StartReading() {
  // Notify takes the control lock after the store: the read thread either
  // sees it or is already asleep and woken.
  held_.store(false);
  control_.Notify();
}

int TDemuxer::InterruptCheck(void* self) {
  const auto* demuxer = static_cast<const TDemuxer*>(self);
  return demuxer && demuxer->control_.Aborting() ? 1 : 0;
}

int TDemuxer::ThreadProc(void* self) {
  static_cast<TDemuxer*>(self)->Run();
  return 0;
}

// ---- Start-up

bool TDemuxer::StartUp(AVInputContextPtr& input) {
  TInputOptions options;
  options.Width = options_.FrameWidth;
  options.Height = options_.FrameHeight;
  if (options_.PixelFormat >= 0) {
    if (const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(options_.PixelFormat)))
      options.PixelFormat = name;
  }
  options.Format = options_.ForcedFormat;
  // A server that accepts and then stays silent must not hold Open forever.
  if (options_.NetworkTimeoutMs > 0) options.IoTimeoutUs = std::int64_t{options_.NetworkTimeoutMs} * 1000;
  const AVIOInterruptCB interrupt{InterruptCheck, this};
  int err = OpenMediaInput(options_.FileName, options, interrupt, input);
  // A network input that timed out, or was abandoned, failed to deliver.
  if (err == AVERROR(ETIMEDOUT) || err == AVERROR_EXIT) err = AVERROR(EIO);
  if (err < 0) {
    host_.SetLastError(OpenErrorText(options_.FileName, err));
    return false;
  }
  AVFormatContext* ic = input.get();
  input_.store(ic);
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) {
    host_.SetLastError(WithFileName("%s: could not find codec parameters"));
    return false;
  }
  // The file's time line: positions are measured from its start and clamped
  // to its duration. Set before any decoder starts (the hook reads it).
  timeLine_.StartUs = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  timeLine_.DurationUs = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
  timeLine_.ImageSequence = FormatNamed(ic->iformat, "image2");
  timeLine_.CaptureDevice = FormatNamed(ic->iformat, "video4linux2");
  openedBytes_ = ic->pb ? ff::avio_size(ic->pb) : -1;
  // Reading the stream information may have met the end; playback starts over.
  if (ic->pb) ic->pb->eof_reached = 0;
  // A pipe or a live stream: the demuxer would read on to a seek's target
  // (or fail part-way) and change what plays; seeks are refused instead.
  seekable_.store(!ic->pb || (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0);
  if (!owner_.OpenStreams(*ic)) {
    host_.SetLastError(WithFileName("%s: could not open codecs, no stream to play."));
    return false;
  }
  return true;
}

// ---- Main loop

bool TDemuxer::SeekToKeyframe(std::int64_t targetUs, int referenceIndex) {
  AVFormatContext* ic = Input();
  bool done = false;
  if (ic && Seekable()) {
    std::int64_t target = targetUs;
    if (referenceIndex >= 0)
      target = ff::av_rescale_q(target, AVRational{1, AV_TIME_BASE}, ic->streams[referenceIndex]->time_base);
    done = ff::av_seek_frame(ic, referenceIndex, target, AVSEEK_FLAG_BACKWARD) >= 0 ||
           ff::av_seek_frame(ic, referenceIndex, target, 0) >= 0;
  }
  if (!done) host_.Log(ltError, WithFileName("%s: error while seeking"), false);
  return done;
}

// Under the switch lock, so a switch never has the queue released meanwhile.
// While a file beside the input is shown the subtitle route is -1: a stream
// the input added later under the file's index is dropped.
void TDemuxer::RoutePacket(AVPacket& packet) {
  std::lock_guard lock(switchMutex_);
  const int index = packet.stream_index;
  if (index == Route(TStreamKind::Audio)) {
    NotePacket(stats_, pkAudio);
    queues_.Audio.Put(packet);
  } else if (index == Route(TStreamKind::Video)) {
    NotePacket(stats_, pkVideo);
    queues_.Video.Put(packet);
  } else if (index == Route(TStreamKind::Subtitle)) {
    NotePacket(stats_, pkSubtitle);
    queues_.Subtitle.Put(packet);
  } else {
    ff::av_packet_unref(&packet);
  }
}

// The empty packet that tells the video decoder the file has ended.
void TDemuxer::QueueEndOfFile(AVPacket& packet) {
  std::lock_guard lock(switchMutex_);
  const int video = Route(TStreamKind::Video);
  if (video < 0) return;
  ff::av_packet_unref(&packet);
  packet.stream_index = video;
  queues_.Video.Put(packet);
}

// Why reading ended, when it is not the input's own end: the file was cut
// short under the player, or its bytes stopped coming. What was read before
// still plays; the user is told why the rest does not.
void TDemuxer::LogEndReason(AVFormatContext& ic, int result) {
  const int error = result != AVERROR_EOF ? result : ic.pb ? ic.pb->error : 0;
  if (error < 0 && error != AVERROR_EOF) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(error, text, sizeof text);
    const bool network = ic.url && std::string_view(ic.url).find("://") != std::string_view::npos &&
                         std::string_view(ic.url).substr(0, 5) != "file:";
    host_.Log(ltError,
              WithFileName(network ? "%s: the connection was lost (" : "%s: read error (") + text +
                  (network ? "): playback ends at the last data received." : "): playback ends at the last data read."),
              false);
    return;
  }
  const std::int64_t bytes = ic.pb && openedBytes_ > 0 ? ff::avio_size(ic.pb) : -1;
  if (bytes >= 0 && bytes < openedBytes_)
    host_.Log(ltError,
              WithFileName("%s: the file was cut short while it played (") + std::to_string(bytes) + " of " +
                  std::to_string(openedBytes_) + " bytes are left): playback ends at the last data read.",
              false);
}

// True when the read thread has something to do besides waiting for room or
// for a seek: checked under the control lock by the waits below.
bool TDemuxer::ControlChanged() const {
  return control_.Aborting() || control_.SeekRequested() || control_.Paused() != lastPaused_;
}

void TDemuxer::MainLoop(AVPacket& packet) {
  AVFormatContext* ic = Input();
  TPacketQueue* const queues[] = {&queues_.Audio, &queues_.Video, &queues_.Subtitle};
  bool endOfFile = false;
  // The video stream the end-of-file packet went to (-1: none yet): a stream
  // switched in after the end needs one of its own.
  int endQueuedFor = -1;
  while (!control_.Aborting()) {
    const bool paused = control_.Paused();
    if (paused != lastPaused_) {
      lastPaused_ = paused;
      if (paused)
        ff::av_read_pause(ic);
      else
        ff::av_read_play(ic);
    }
    if (control_.SeekRequested()) {
      const TSeekRequest request = control_.PendingSeek();
      owner_.CarryOutSeek(request);
      endLogged_ = false;
      endOfFile = false;
      control_.SetInputEnded(false);
      endQueuedFor = -1;
      control_.SeekCarriedOut(request);
      continue;
    }
    bool full[3] = {};
    bool anyFull = false;
    for (int i = 0; i < 3; ++i) anyFull |= full[i] = queues[i]->Full();
    if (anyFull) {
      // The take that drains a full queue to its room mark wakes this wait.
      // A queue that was not full does not hold reading back, however
      // slowly it drains.
      control_.Wait([&] {
        if (ControlChanged()) return true;
        for (int i = 0; i < 3; ++i)
          if (full[i] && !queues[i]->Drained()) return false;
        return true;
      });
      continue;
    }
    // The end is what the demultiplexer reports, not its byte reader's flag:
    // that one rises while parsers and read-ahead still hold packets (a
    // short FLAC file would lose half of its frames).
    if (endOfFile) {
      const int video = Route(TStreamKind::Video);
      if (video >= 0 && video != endQueuedFor) {
        QueueEndOfFile(packet);
        endQueuedFor = video;
      }
      // Until a seek, a pause change, a video switch or the close.
      control_.Wait([&] { return ControlChanged() || Route(TStreamKind::Video) != endQueuedFor; });
      continue;
    }
    const int result = ff::av_read_frame(ic, &packet);
    if (result < 0) {
      if (!timeLine_.ImageSequence && !endLogged_) {
        endLogged_ = true;
        host_.Log(ltError, WithFileName("%s: error or end of file"), false);
      }
      // An error of the byte reader (a failing disk, a body cut short) ends
      // the input as its end does: reading rests until a seek, which is
      // tried (the error may pass) or refused, while pauses, switches and
      // the close are served as ever.
      endOfFile = result == AVERROR_EOF || (ic->pb && (ff::avio_feof(ic->pb) || ic->pb->error));
      // Not a read the close broke off.
      if (endOfFile && !timeLine_.ImageSequence && !control_.Aborting()) LogEndReason(*ic, result);
      // After the lines: hosts hear of the end of the input before the end of playback.
      control_.SetInputEnded(true);
      // A read that failed but may succeed later (a capture device, a
      // stream that stalls) is tried again after a short rest, unless a
      // seek, a pause or the close comes first.
      if (!endOfFile) control_.WaitFor(kReadRetry, [&] { return ControlChanged(); });
      continue;
    }
    RoutePacket(packet);
  }
}

// ---- Shutdown

void TDemuxer::Shutdown(AVInputContextPtr& input, bool failed) {
  if (openStatus_.load() != 1) openStatus_.store(-1);
  // A switch under way finishes first; later ones see the abort and leave
  // the streams alone. Not held while closing: a switch waiting for the
  // lock on the user-interface thread would not serve the decoder threads
  // the owner joins.
  { std::lock_guard lock(switchMutex_); }
  owner_.CloseStreams();
  input_.store(nullptr);
  input.reset();
  if (failed) owner_.OpenFailed();
  if (openStatus_.load() == -1) {
    // The last touch of the engine: its owner may free it from here on.
    openStatus_.store(-2);
    NotifyMainThread();
  }
}

void TDemuxer::Run() {
  for (auto& route : routes_) route.store(-1);
  AVInputContextPtr input;
  // One packet record serves every read; the library only fills it.
  AVPacketPtr packet(ff::av_packet_alloc());
  bool opened = false;
  if (!packet)
    host_.SetLastError("av_mallocz() failed.");
  else
    opened = StartUp(input);
  if (opened) {
    openStatus_.store(1);
    NotifyMainThread();
    // A demultiplexer may add streams while it reads (transport streams):
    // the host describes the file first, then reading begins.
    control_.Wait([&] { return !held_.load() || control_.Aborting(); });
    // Until the close: a pause or a seek after the end or a read error
    // waits for this loop.
    MainLoop(*packet);
  }
  packet.reset();
  Shutdown(input, !opened);
}

}  // namespace kst
