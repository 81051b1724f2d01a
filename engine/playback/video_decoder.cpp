// The video decoder thread and the one-picture queue.
//
// Threads: VideoThreadProc, OutputPicture and QueuePicture run on the video
// decoder thread. The decoder fills its own back overlay, which nobody else
// touches (a 4:2:0 picture is borrowed as decoded, anything else converted),
// then swaps it into the slot under PictureMutex; the play thread and
// snapshots read the slot's overlay under that mutex. No picture waits for
// another thread to be written.
#include "engine/playback/video_decoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/binding/swscale_stubs.h"
#include "engine/playback/clocks.h"
#include "engine/playback/frame_hook.h"
#include "engine/playback/play_events.h"
#include "engine/playback/video_refresh.h"

namespace kst {

namespace {

// Seconds per picture: 1 / frame rate, from the decoder, else the stream's
// average, else its real base rate; 0 when none of them is usable.
double FrameDuration(const AVCodecContext* codec, const AVStream* stream) {
  const AVRational candidates[] = {codec ? codec->framerate : AVRational{0, 1},
                                   stream ? stream->avg_frame_rate : AVRational{0, 1},
                                   stream ? stream->r_frame_rate : AVRational{0, 1}};
  for (const AVRational& rate : candidates) {
    if (rate.num > 0 && rate.den > 0) return static_cast<double>(rate.den) / rate.num;
  }
  return 0;
}

// Converts Frame into the overlay's own pixels. False when no conversion
// context can be made for the frame's format.
bool ConvertIntoOverlay(PlaybackState& state, const AVFrame& frame, const TPictureView& view) {
  const int width = frame.width;
  const int height = frame.height;
  if (frame.format == AV_PIX_FMT_YUV420P) {  // only when it cannot be borrowed (lines stored upwards)
    CopyPlanes(frame.data, frame.linesize, view, width, height);
    return true;
  }
  // Cached from picture to picture: made anew only when the format changes.
  state.Video.Scaler.reset(ff::sws_getCachedContext(state.Video.Scaler.release(), width, height,
                                                     static_cast<AVPixelFormat>(frame.format), width, height,
                                                     AV_PIX_FMT_YUV420P, state.Options.ScalerFlags, nullptr, nullptr,
                                                     nullptr));
  if (!state.Video.Scaler) return false;
  ff::sws_scale(state.Video.Scaler.get(), frame.data, frame.linesize, 0, height, view.Data, view.Linesize);
  return true;
}

bool Aborted(const PlaybackState& state) { return state.Video.Queue.Aborted.load(std::memory_order_relaxed) != 0; }

// The frame's time stamp in stream ticks, by the reordering rule.
std::int64_t ChoosePts(const AVFrame& frame, bool reorderPts) {
  if ((reorderPts || frame.pkt_dts == AV_NOPTS_VALUE) && frame.pts != AV_NOPTS_VALUE) return frame.pts;
  if (frame.pkt_dts != AV_NOPTS_VALUE) return frame.pkt_dts;
  return 0;
}

// After a precise seek: true when the picture ends before the target, so it
// was decoded only to reach it. It is kept in LastDropped (a reference, no
// copy) in case the stream ends before the target. The first picture that
// reaches the target is shown at the target itself: the position and the
// clocks start where the seek was asked to land.
bool PassOverBeforeTarget(PlaybackState& state, AVFrame& frame, double& pts, AVFrame& lastDropped) {
  TVideoDecoder& video = state.Video;
  if (video.DropBefore == kNoDropBefore) return false;
  const double start = pts != 0 ? pts : video.Clock;
  const double duration = FrameDuration(video.Codec.get(), video.Stream.load()) * (1 + frame.repeat_pict * 0.5);
  if (start + duration <= video.DropBefore) {
    video.Clock = start + duration;
    NotePictureDecoded(state.Stats);
    ff::av_frame_unref(&lastDropped);
    ff::av_frame_move_ref(&lastDropped, &frame);
    return true;
  }
  NoteSeekLanded(state.Stats, std::max<std::int64_t>(0, std::llround(start * 1e6) - state.StartTime), ff::av_gettime());
  if (start < video.DropBefore) pts = video.DropBefore;
  video.DropBefore = kNoDropBefore;
  ff::av_frame_unref(&lastDropped);
  return false;
}

// A picture that comes out of the decoder more than a frame's time behind
// the sound would be shown at least that late (the presenter is drawing the
// one before it): it is not queued, within these bounds.
constexpr double kFarBehindMin = 0.020;  // s
constexpr double kFarBehindMax = 0.060;  // s
// However far behind, the picture moves on at least this often: a decoder
// that never catches up shows some pictures rather than none.
constexpr double kLongestDropRun = 0.25;  // s of pictures
constexpr double kSkipNonRefAfter = 0.5; // s: this far behind, frames nothing refers to are not decoded
constexpr double kCaughtUp = 0.050;      // s: back within this, everything is decoded again

// How far the picture lies behind the sound heard now (seconds; 0 when it is
// not timed against the sound, or is the first after a seek, which always
// shows).
double Lateness(PlaybackState& state, double pts) {
  if (!state.Options.DropLatePictures || state.Video.Flushed || !TimedPerPicture(state)) return 0;
  // Until the sound of this position is heard, the clock still tells the
  // position before the seek.
  if (state.Audio.HeardSerial.load(std::memory_order_relaxed) != state.Video.Serial) return 0;
  const double late = GetMasterClock(state) - pts;
  return std::isfinite(late) ? late : 0;
}

// Far behind, the decoder stops decoding frames that no other frame refers
// to, until it has caught up: the sound never waits for the pictures.
void AdaptSkipping(PlaybackState& state, double lateness) {
  AVCodecContext* codec = state.Video.Codec.get();
  const auto usual = static_cast<AVDiscard>(state.Options.SkipFrame);
  const AVDiscard wanted = lateness > kSkipNonRefAfter ? std::max(usual, AVDISCARD_NONREF)
                           : lateness < kCaughtUp     ? usual
                                                      : codec->skip_frame;
  codec->skip_frame = wanted;
}

}  // namespace

bool StartVideoDecoder(PlaybackState& state) { return state.Video.Thread.Start(VideoThreadProc, "kst-video", &state); }

void StopVideoDecoder(PlaybackState& state) {
  Abort(state.Video.Queue);
  // Wakes a decoder waiting for the slot or for the end of a pause.
  { std::lock_guard lock(state.Video.PictureMutex); }
  state.Video.PictureCond.notify_all();
  state.NotifyControl();
  state.Video.Thread.Join();
}

int VideoThreadProc(void* arg) {
  PlaybackState& state = *static_cast<PlaybackState*>(arg);
  AVCodecContext* codec = state.Video.Codec.get();
  const AVStream* stream = state.Video.Stream.load();
  const double timeBase = stream && stream->time_base.den != 0 ? av_q2d(stream->time_base) : 0;

  AVFramePtr frame(ff::av_frame_alloc());
  AVFramePtr lastDropped(ff::av_frame_alloc());
  if (!frame || !lastDropped) return 0;
  TPacketRef packet;  // released at each turn and when the thread ends
  bool running = true;
  while (running) {
    packet.Reset();
    // Paused: sleeps until pause ends or the stream closes (both notify).
    state.WaitControl([&] { return !state.Paused.load(std::memory_order_relaxed) || Aborted(state); });
    if (Get(state.Video.Queue, *packet, true) < 0) break;
    if (IsFlushPacket(*packet, state.FlushPacket)) {
      ff::avcodec_flush_buffers(codec);  // also re-arms a drained decoder
      NoteDecoderFlush(state.Stats, ff::av_gettime());
      state.Video.Flushed = true;
      state.Video.DropBefore = state.Demux.DropBefore.load(std::memory_order_relaxed);
      ff::av_frame_unref(lastDropped.get());
      state.Video.Serial = state.Demux.FlushSerial.load();
      continue;
    }
    // The empty packet queued at the end of the file asks the decoder to
    // give out the pictures it still holds back. Judged by its size: the
    // queue gives every packet a buffer, so its data pointer is not null.
    // Decoder errors are ignored: a packet that yields no picture just
    // produces nothing.
    const bool drain = packet->size == 0;
    ff::avcodec_send_packet(codec, drain ? nullptr : packet.Get());
    while (running && ff::avcodec_receive_frame(codec, frame.get()) >= 0) {
      double pts = static_cast<double>(ChoosePts(*frame, state.Options.ReorderPts)) * timeBase;
      // A picture stamped 0 (the start, after a seek there) is stamped all
      // the same: only one without a stamp takes the predicted time.
      if (frame->pts != AV_NOPTS_VALUE || frame->pkt_dts != AV_NOPTS_VALUE) state.Video.Clock = pts;
      if (PassOverBeforeTarget(state, *frame, pts, *lastDropped)) continue;
      if (OutputPicture(state, frame.get(), pts) < 0) running = false;
      ff::av_frame_unref(frame.get());
    }
    // Nothing more comes after the end: a seek that found no picture is over.
    if (drain && !lastDropped->buf[0]) state.Video.SeekPending.store(false);
    // The stream ended before the target (a seek to the very end): its last
    // picture is what stands there.
    if (running && drain && lastDropped->buf[0]) {
      state.Video.DropBefore = kNoDropBefore;
      const double pts = static_cast<double>(ChoosePts(*lastDropped, state.Options.ReorderPts)) * timeBase;
      if (OutputPicture(state, lastDropped.get(), pts) < 0) running = false;
      ff::av_frame_unref(lastDropped.get());
    }
  }
  return 0;
}

int OutputPicture(PlaybackState& state, AVFrame* frame, double pts) {
  NotePictureDecoded(state.Stats);
  if (pts != 0)
    state.Video.Clock = pts;
  else
    pts = state.Video.Clock;
  const double duration = FrameDuration(state.Video.Codec.get(), state.Video.Stream.load());
  state.Video.Clock += duration + frame->repeat_pict * (duration * 0.5);
  return QueuePicture(state, frame, pts);
}

int QueuePicture(PlaybackState& state, AVFrame* frame, double pts) {
  const double lateness = Lateness(state, pts);
  AdaptSkipping(state, lateness);
  const double farBehind = std::clamp(FrameDuration(state.Video.Codec.get(), state.Video.Stream.load()),
                                      kFarBehindMin, kFarBehindMax);
  if (lateness > farBehind && pts - state.Video.LastQueuedPts < kLongestDropRun) {
    NotePictureDropped(state.Stats);
    return 0;
  }
  // The frame's own size decides: the decoder context may already describe
  // a later picture, and the conversion must stay inside both the frame and
  // the overlay.
  const int width = frame->width;
  const int height = frame->height;
  PictureSlot& slot = state.Video.Pictures[state.Video.PictureWriteIndex];
  if (!slot.Back || slot.Back->Width != width || slot.Back->Height != height) {
    slot.Back = CreateOverlay(width, height);
    // Out of memory: the picture is dropped; the next one tries again.
    if (!slot.Back) return 0;
  }
  TOverlay& back = *slot.Back;
  const auto sourceFormat = static_cast<AVPixelFormat>(frame->format);
  // The host's hook draws into the overlay's own pixels. Without it, a 4:2:0
  // picture is borrowed as decoded (no copy: subtitles copy it on the play
  // thread only when one is due); anything else is converted.
  bool converted = false;
  if (state.Host->HookActive()) {
    UseOwnPixels(back);
    converted = HookPicture(state, frame, OverlayAsPicture(back), pts, height, width, AV_PIX_FMT_YUV420P,
                            sourceFormat);
  }
  if (!converted) converted = BorrowPicture(back, *frame);
  if (!converted) {
    UseOwnPixels(back);
    converted = ConvertIntoOverlay(state, *frame, OverlayAsPicture(back));
  }
  if (!converted) {
    state.Host->Log(ltError, "Cannot initialize the conversion context.", false);
    return -1;
  }
  back.Changed = true;
  {
    // Converted while the last picture was still waiting for its time; the
    // slot takes this one once that one is on screen. The picture and its
    // time go in together: a snapshot or a redraw never pairs this picture
    // with the last one's time.
    std::unique_lock lock(state.Video.PictureMutex);
    state.Video.NextReady.store(true, std::memory_order_relaxed);
    state.Video.PictureCond.wait(lock, [&] {
      return state.Video.PictureCount.load(std::memory_order_relaxed) < kPictureQueueSize || Aborted(state);
    });
    state.Video.NextReady.store(false, std::memory_order_relaxed);
    if (Aborted(state)) return -1;
    NotePictureQueued(state.Stats);
    slot.Serial = state.Video.Serial;
    slot.Overlay.swap(slot.Back);
    slot.Pts = pts;
    slot.AfterFlush = state.Video.Flushed;
    state.Video.LastQueuedPts = pts;
    state.Video.QueuedSerial.store(slot.Serial, std::memory_order_relaxed);
    state.Video.PictureCount.fetch_add(1);
  }
  state.Video.Flushed = false;
  state.Video.PictureWriteIndex = (state.Video.PictureWriteIndex + 1) % kPictureQueueSize;
  // The play thread may be sleeping (paused, or waiting for a picture).
  state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::Wake});
  return 0;
}

}  // namespace kst
