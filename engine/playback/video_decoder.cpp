#include "engine/playback/video_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/swscale_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/frame_hook.h"
#include "engine/playback/picture_color.h"

namespace kst {

namespace {

// Seconds per picture: 1 / frame rate, from the decoder, else the stream's
// average, else its real base rate; 0 when none of them is usable.
double FrameDurationOf(const AVCodecContext* codec, const AVStream* stream) {
  const AVRational candidates[] = {codec ? codec->framerate : AVRational{0, 1},
                                   stream ? stream->avg_frame_rate : AVRational{0, 1},
                                   stream ? stream->r_frame_rate : AVRational{0, 1}};
  for (const AVRational& rate : candidates) {
    if (rate.num > 0 && rate.den > 0) return static_cast<double>(rate.den) / rate.num;
  }
  return 0;
}

// The frame's time stamp in stream ticks, by the reordering rule.
std::int64_t ChoosePts(const AVFrame& frame, bool reorderPts) {
  if ((reorderPts || frame.pkt_dts == AV_NOPTS_VALUE) && frame.pts != AV_NOPTS_VALUE) return frame.pts;
  if (frame.pkt_dts != AV_NOPTS_VALUE) return frame.pkt_dts;
  return 0;
}

// A picture that comes out of the decoder more than a frame's time behind
// the sound would be shown at least that late (the presenter is drawing the
// one before it): it is not queued, within these bounds.
constexpr double kFarBehindMin = 0.020;  // s
constexpr double kFarBehindMax = 0.060;  // s
// However far behind, the picture moves on at least this often: a decoder
// that never catches up shows some pictures rather than none.
constexpr double kLongestDropRun = 0.25;  // s of pictures

// What the log says the first time decoding falls behind this far.
const char* SkipLevelNote(TSkipLevel level) {
  switch (level) {
    case TSkipLevel::NoLoopFilter:
      return "Video decoding falls behind the sound: block edges are left unfiltered until it keeps up.";
    case TSkipLevel::NoNonRef:
      return "Video decoding falls behind the sound: pictures no other refers to are left out until it keeps up.";
    case TSkipLevel::ToKeyframe:
      return "Video decoding is far behind the sound: pictures are skipped up to the next keyframe.";
    case TSkipLevel::Full:
      break;
  }
  return "";
}

}  // namespace

TVideoDecoder::TVideoDecoder(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control,
                             TMasterClock& clock, PlaybackCounters& stats, std::function<void()> onQueued)
    : host_(host),
      options_(options),
      control_(control),
      clock_(clock),
      stats_(stats),
      onQueued_(std::move(onQueued)),
      queue_(kMaxVideoQueueBytes, [&control] { control.NotifyEngine(); }) {}

TVideoDecoder::~TVideoDecoder() { Close(); }

double TVideoDecoder::FrameDuration() const { return FrameDurationOf(codec_.get(), stream_.load()); }

bool TVideoDecoder::Open(AVStream& stream, AVCodecContextPtr codec, std::int64_t startUs) {
  stream.discard = AVDISCARD_DEFAULT;
  frameWidth_.store(codec->width);
  frameHeight_.store(codec->height);
  stats_.DecoderThreads.store(codec->thread_count);
  codec_ = std::move(codec);
  startUs_ = startUs;
  clock_.StartVideoTiming();
  queue_.Init();
  pictures_.Restart();
  clock_.SetSeekPending(false);
  dropBefore_ = kNoDropBefore;
  serial_ = control_.PositionSerial();
  anyQueued_ = false;
  catchUp_ = TCatchUp{};  // a stream switched in learns its own pace
  skipBegan_ = false;
  mostLogged_ = TSkipLevel::Full;
  stream_.store(&stream);
  pictures_.SetStream(&stream);
  clock_.SetVideo(true, (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0);
  if (!thread_.Start(ThreadProc, "kst-video", this)) {
    Close();
    return false;
  }
  return true;
}

void TVideoDecoder::Close() {
  AVStream* stream = stream_.load();
  if (!stream) return;
  // Wakes the decoder wherever it waits: for a packet, for the slot, for
  // the end of a pause.
  queue_.Abort();
  pictures_.Abort();
  control_.Notify();
  thread_.Join();
  // Unpublished before anything is freed: a snapshot checks the stream.
  clock_.SetVideo(false);
  stream_.store(nullptr);
  pictures_.SetStream(nullptr);
  queue_.Release();
  stream->discard = AVDISCARD_ALL;
  codec_.reset();
}

int TVideoDecoder::ThreadProc(void* self) {
  static_cast<TVideoDecoder*>(self)->Run();
  return 0;
}

// Converts Frame into the overlay's own pixels. False when no conversion
// context can be made for the frame's format.
bool TVideoDecoder::ConvertIntoOverlay(const AVFrame& frame, const TPictureView& view) {
  const int width = frame.width;
  const int height = frame.height;
  if (frame.format == AV_PIX_FMT_YUV420P) {  // only when it cannot be borrowed (lines stored upwards)
    CopyPlanes(frame.data, frame.linesize, view, width, height);
    return true;
  }
  // Cached from picture to picture: made anew only when the format changes.
  scaler_.reset(ff::sws_getCachedContext(scaler_.release(), width, height, static_cast<AVPixelFormat>(frame.format),
                                         width, height, AV_PIX_FMT_YUV420P, options_.ScalerFlags, nullptr, nullptr,
                                         nullptr));
  if (!scaler_) return false;
  ff::sws_scale(scaler_.get(), frame.data, frame.linesize, 0, height, view.Data, view.Linesize);
  return true;
}

// After a precise seek: true when the picture ends before the target, so it
// was decoded only to reach it. It is kept in LastDropped (a reference, no
// copy) in case the stream ends before the target. The first picture that
// reaches the target is shown at the target itself: the position and the
// clocks start where the seek was asked to land.
bool TVideoDecoder::PassOverBeforeTarget(AVFrame& frame, double& pts, AVFrame& lastDropped) {
  if (dropBefore_ == kNoDropBefore) return false;
  const double start = pts != 0 ? pts : nextPts_;
  const double duration = FrameDuration() * (1 + frame.repeat_pict * 0.5);
  if (start + duration <= dropBefore_) {
    nextPts_ = start + duration;
    NotePictureDecoded(stats_);
    ff::av_frame_unref(&lastDropped);
    ff::av_frame_move_ref(&lastDropped, &frame);
    return true;
  }
  NoteSeekLanded(stats_, std::max<std::int64_t>(0, std::llround(start * 1e6) - startUs_), ff::av_gettime());
  if (start < dropBefore_) pts = dropBefore_;
  dropBefore_ = kNoDropBefore;
  ff::av_frame_unref(&lastDropped);
  return false;
}

// The sound has played out: the input ended, its last sound was heard and
// the clock stands where it stopped (not a pause).
bool TVideoDecoder::SoundEnded() const {
  return clock_.PerPictureWithSound() && control_.InputEnded() && !control_.Paused() && !clock_.HeardClockRunning();
}

// The sound the pictures are measured against (seconds): heard now, or
// where it stopped (it ended, or the device is late for its next buffer:
// a picture behind that is late in any case). NaN when they are not timed
// against it, or late pictures are kept, or paused, or the sound of this
// position has not been heard yet (until then the clock still tells the
// position before the seek).
double TVideoDecoder::SoundNow() const {
  if (!options_.DropLatePictures || !clock_.PerPictureWithSound() || control_.Paused() ||
      clock_.HeardSerial() != serial_)
    return std::numeric_limits<double>::quiet_NaN();
  return clock_.MasterClock();
}

// How far the picture lies behind the sound (seconds; 0 when it is not
// timed against the sound, or is the first of the stream or after a seek,
// which always shows: a 4K stream's first picture may take longer than the
// sound waits for it).
double TVideoDecoder::Lateness(double pts) const {
  if (flushed_ || !anyQueued_) return 0;
  const double late = SoundNow() - pts;
  return std::isfinite(late) ? late : 0;
}

// The decoder leaves out what the level says, the host's settings kept.
void TVideoDecoder::ApplySkipping() {
  const TSkipLevel level = catchUp_.Level();
  const TSkipSettings skip = SkipSettingsFor(level, options_.SkipLoopFilter, options_.SkipFrame);
  codec_->skip_loop_filter = skip.LoopFilter;
  codec_->skip_frame = skip.Frames;
  if (level >= TSkipLevel::NoNonRef) packetsLeftOut_ = true;
  if (level > mostLogged_) {
    mostLogged_ = level;
    host_.Log(ltInfo, SkipLevelNote(level), false);
  }
}

void TVideoDecoder::Run() {
  AVCodecContext* codec = codec_.get();
  const AVStream* stream = stream_.load();
  const double timeBase = stream && stream->time_base.den != 0 ? av_q2d(stream->time_base) : 0;

  AVFramePtr frame(ff::av_frame_alloc());
  AVFramePtr lastDropped(ff::av_frame_alloc());
  if (!frame || !lastDropped) return;
  TPacketRef packet;  // released at each turn and when the thread ends
  bool running = true;
  while (running) {
    packet.Reset();
    TFlushMark mark;
    const TPacketQueue::TTake take = NextToDecode(control_, queue_, *packet, mark);
    if (take == TPacketQueue::TTake::Aborted) break;
    if (take == TPacketQueue::TTake::Flush) {
      ff::avcodec_flush_buffers(codec);  // also re-arms a drained decoder
      NoteDecoderFlush(stats_, ff::av_gettime());
      flushed_ = true;
      dropBefore_ = mark.DropBefore;
      ff::av_frame_unref(lastDropped.get());
      serial_ = mark.Serial;
      // A new place: full quality again, until its pictures say otherwise.
      catchUp_.Restart();
      packetsLeftOut_ = false;
      ApplySkipping();
      continue;
    }
    // The empty packet queued at the end of the file asks the decoder to
    // give out the pictures it still holds back. Judged by its size: the
    // queue gives every packet a buffer, so its data pointer is not null.
    // Decoder errors are ignored: a packet that yields no picture just
    // produces nothing.
    const bool drain = packet->size == 0;
    if (!drain) {
      // Skipping to a keyframe: the packets before it are never decoded.
      const TSkipLevel level = catchUp_.Level();
      const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const double packetPts = stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * timeBase
                                                       : std::numeric_limits<double>::quiet_NaN();
      if (catchUp_.PacketTaken((packet->flags & AV_PKT_FLAG_KEY) != 0, packetPts, SoundNow()) ==
          TPacketVerdict::Skip) {
        NotePictureDropped(stats_);
        packetsLeftOut_ = true;
        continue;
      }
      if (catchUp_.Level() != level) ApplySkipping();
    }
    ff::avcodec_send_packet(codec, drain ? nullptr : packet.Get());
    while (running && ff::avcodec_receive_frame(codec, frame.get()) >= 0) {
      double pts = static_cast<double>(ChoosePts(*frame, options_.ReorderPts || packetsLeftOut_)) * timeBase;
      // A picture stamped 0 (the start, after a seek there) is stamped all
      // the same: only one without a stamp takes the predicted time.
      if (frame->pts != AV_NOPTS_VALUE || frame->pkt_dts != AV_NOPTS_VALUE) nextPts_ = pts;
      if (PassOverBeforeTarget(*frame, pts, *lastDropped)) continue;
      if (OutputPicture(frame.get(), pts) < 0) running = false;
      ff::av_frame_unref(frame.get());
      if (skipBegan_) break;
    }
    // Nothing more comes after the end: a seek that found no picture is over.
    if (drain && !lastDropped->buf[0]) clock_.SetSeekPending(false);
    // The stream ended before the target (a seek to the very end): its last
    // picture is what stands there.
    if (running && drain && lastDropped->buf[0]) {
      dropBefore_ = kNoDropBefore;
      const double pts =
          static_cast<double>(ChoosePts(*lastDropped, options_.ReorderPts || packetsLeftOut_)) * timeBase;
      if (OutputPicture(lastDropped.get(), pts) < 0) running = false;
      ff::av_frame_unref(lastDropped.get());
    }
    // The pictures the decoder still works on would all come too late: they
    // go with it, and decoding starts afresh at the keyframe.
    if (skipBegan_) {
      skipBegan_ = false;
      ff::avcodec_flush_buffers(codec);
    }
  }
}

int TVideoDecoder::OutputPicture(AVFrame* frame, double pts) {
  NotePictureDecoded(stats_);
  if (pts != 0)
    nextPts_ = pts;
  else
    pts = nextPts_;
  const double duration = FrameDuration();
  nextPts_ += duration + frame->repeat_pict * (duration * 0.5);
  return QueuePicture(frame, pts);
}

int TVideoDecoder::QueuePicture(AVFrame* frame, double pts) {
  const double lateness = Lateness(pts);
  const TSkipLevel level = catchUp_.Level();
  if (catchUp_.PictureOut(lateness, pts, SoundEnded()) != level) {
    ApplySkipping();
    skipBegan_ = catchUp_.Level() == TSkipLevel::ToKeyframe;
  }
  if (catchUp_.Level() == TSkipLevel::ToKeyframe) {
    NotePictureDropped(stats_);
    return 0;
  }
  const double farBehind = std::clamp(FrameDuration(), kFarBehindMin, kFarBehindMax);
  if (lateness > farBehind && pts - lastQueuedPts_ < kLongestDropRun) {
    NotePictureDropped(stats_);
    return 0;
  }
  // The frame's own size decides: the decoder context may already describe
  // a later picture, and the conversion must stay inside both the frame and
  // the overlay.
  const int width = frame->width;
  const int height = frame->height;
  TOverlay* back = pictures_.Back(width, height);
  // Out of memory: the picture is dropped; the next one tries again.
  if (!back) return 0;
  const auto sourceFormat = static_cast<AVPixelFormat>(frame->format);
  // The host's hook draws into the overlay's own pixels. Without it, a 4:2:0
  // picture is borrowed as decoded (no copy: subtitles copy it on the play
  // thread only when one is due); anything else is converted.
  bool converted = false;
  if (host_.HookActive()) {
    UseOwnPixels(*back);
    if (!hookConverter_) hookConverter_ = NewBitmapConverter();
    converted = HookPicture(host_, *hookConverter_, startUs_, frame, OverlayAsPicture(*back), pts, height, width,
                            AV_PIX_FMT_YUV420P, sourceFormat);
  }
  // Before the frame is borrowed, which empties it.
  back->Color = QueuedPictureColor(*frame, converted);
  if (!converted) converted = BorrowPicture(*back, *frame);
  if (!converted) {
    UseOwnPixels(*back);
    converted = ConvertIntoOverlay(*frame, OverlayAsPicture(*back));
  }
  if (!converted) {
    host_.Log(ltError, "Cannot initialize the conversion context.", false);
    return -1;
  }
  back->Changed = true;
  if (!pictures_.Queue(TQueuedPicture{pts, serial_, flushed_})) return -1;
  NotePictureQueued(stats_);
  lastQueuedPts_ = pts;
  anyQueued_ = true;
  clock_.PictureQueued(serial_);
  flushed_ = false;
  // The play thread may be sleeping (paused, or waiting for a picture).
  if (onQueued_) onQueued_();
  return 0;
}

}  // namespace kst
