// TVideoDecoder: the video stream of one open file. Its thread takes packets
// from its queue, decodes them (on the decoder's own frame and slice
// threads), makes each picture an overlay (a 4:2:0 picture is borrowed as
// decoded, anything else converted; the host's hook draws into it) and
// queues it in its picture queue for the presenter. After a precise seek it
// decodes on without converting until the picture that holds the target.
// Pictures already far behind the sound are not converted; while the
// decoder cannot keep up it leaves work out (TCatchUp, catch_up.h): the loop
// filter, then frames nothing refers to, then everything up to the next
// keyframe that is still ahead of the sound.
//
// Threads: Open and Close on the thread that opens and closes streams; the
// rest on the decoder thread. Others see the picture queue, the clock and
// the words below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/playback/catch_up.h"
#include "engine/playback/control.h"
#include "engine/playback/engine_thread.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/picture_queue.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/util/av_owners.h"

namespace kst {

struct BitmapConverter;

class TVideoDecoder {
 public:
  // OnQueued: a picture is queued (the presenter may be sleeping).
  TVideoDecoder(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control, TMasterClock& clock,
                PlaybackCounters& stats, std::function<void()> onQueued);
  ~TVideoDecoder();  // stops the thread
  TVideoDecoder(const TVideoDecoder&) = delete;
  TVideoDecoder& operator=(const TVideoDecoder&) = delete;

  TPacketQueue& Queue() { return queue_; }
  TPictureQueue& Pictures() { return pictures_; }

  // Takes the stream's opened decoder and starts the thread. StartUs: the
  // file's start (the hook's times count from it). False, with the stream
  // closed again, when no thread could be made: its queue would fill and
  // hold the read thread for ever.
  bool Open(AVStream& stream, AVCodecContextPtr codec, std::int64_t startUs);
  // Stops the thread (wherever it waits) and releases the stream.
  void Close();
  AVStream* Stream() const { return stream_.load(); }
  // The decoder's frame size at open: what a snapshot shows before the
  // first picture, without touching the decoder, which a close may be
  // freeing meanwhile.
  int FrameWidth() const { return frameWidth_.load(); }
  int FrameHeight() const { return frameHeight_.load(); }

  // Decoder thread: makes the decoded frame (shown at Pts) the next picture
  // and queues it; -1 when the decoder is to stop.
  int OutputPicture(AVFrame* frame, double pts);

 private:
  static int ThreadProc(void* self);
  void Run();
  int QueuePicture(AVFrame* frame, double pts);
  bool ConvertIntoOverlay(const AVFrame& frame, const TPictureView& view);
  bool PassOverBeforeTarget(AVFrame& frame, double& pts, AVFrame& lastDropped);
  double SoundNow() const;
  bool SoundEnded() const;
  double Lateness(double pts) const;
  void ApplySkipping();
  double FrameDuration() const;

  IPlaybackHost& host_;
  const TPlaybackOptions& options_;
  TControl& control_;
  TMasterClock& clock_;
  PlaybackCounters& stats_;
  const std::function<void()> onQueued_;
  TPacketQueue queue_;
  TPictureQueue pictures_;
  TEngineThread thread_;
  std::atomic<AVStream*> stream_{nullptr};
  std::atomic<int> frameWidth_{0};
  std::atomic<int> frameHeight_{0};
  AVCodecContextPtr codec_;
  std::int64_t startUs_ = 0;
  // The decoder thread's own from here on.
  double nextPts_ = 0;        // predicted pts of the next picture
  bool flushed_ = false;        // a flush since the last queued picture
  double lastQueuedPts_ = 0;    // seconds: the last picture queued
  bool anyQueued_ = false;      // a picture was queued since the stream opened
  // After a precise seek: pictures that end before this time (seconds) are
  // decoded but not converted, hooked or queued.
  double dropBefore_ = kNoDropBefore;
  int serial_ = 0;              // the seek of the last flush mark taken
  TCatchUp catchUp_;            // what is left out while decoding falls behind
  bool skipBegan_ = false;      // the skip to a keyframe began: the decoder's pictures go
  // Packets were left out since the last flush: the decoding-time stamps no
  // longer pair with the pictures that come out, so pictures are stamped by
  // their own times until the next flush.
  bool packetsLeftOut_ = false;
  TSkipLevel mostLogged_ = TSkipLevel::Full;  // the highest level the log told of
  SwsContextPtr scaler_;        // frame format -> YUV 4:2:0
  std::unique_ptr<BitmapConverter> hookConverter_;  // made on first use
};

}  // namespace kst
