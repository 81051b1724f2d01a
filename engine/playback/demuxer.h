// TDemuxer: the read thread of one open file. It opens the input, asks its
// owner to open the streams, then reads packets and routes each into the
// queue of its stream, keeping the queues within their limits. Seeks and the
// opening and closing of streams are its owner's; the demuxer calls them on
// its thread at the right moments.
//
// Threads: the read thread runs everything here but the routes, which the
// owner changes (under the switch lock) when it opens and closes streams,
// and the facts of the input, read anywhere once it is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/playback/control.h"
#include "engine/playback/engine_thread.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/time_line.h"
#include "engine/util/av_owners.h"

namespace kst {

class TDemuxer {
 public:
  // What the read thread asks of its owner.
  class IOwner {
   public:
    virtual ~IOwner() = default;
    // The input is open and its streams read: choose and open the streams.
    // False when no stream could be opened.
    virtual bool OpenStreams(AVFormatContext& input) = 0;
    // The seek asked for, to carry out now.
    virtual void CarryOutSeek(const TSeekRequest& request) = 0;
    // The read thread ends: every stream closes before the input does.
    virtual void CloseStreams() = 0;
    // Opening failed: nothing will play.
    virtual void OpenFailed() = 0;
  };

  // The three queues it routes into; each is full above its limit.
  struct TQueues {
    TPacketQueue& Audio;
    TPacketQueue& Video;
    TPacketQueue& Subtitle;
  };

  TDemuxer(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control, PlaybackCounters& stats,
           TQueues queues, IOwner& owner);
  TDemuxer(const TDemuxer&) = delete;
  TDemuxer& operator=(const TDemuxer&) = delete;

  // Starts the read thread; Hold: it waits after the open until
  // StartReading, so the host can read the file's streams (the probe, the
  // report) while nothing else touches them. False when no thread could be made.
  bool Start(bool hold);
  // Waits (serving hand-overs) until the input and its streams are open (1)
  // or opening failed (-2: the thread is done and joined).
  int WaitOpened();
  void StartReading();
  // Joins the read thread (its owner has aborted the control first).
  void Join() { thread_.Join(); }
  bool Running() const { return thread_.Running(); }

  // 0 opening, 1 running, -1 failed (cleaning up), -2 failed and done.
  int OpenStatus() const { return openStatus_.load(); }
  // The input while it is open (the read thread's; others only look).
  AVFormatContext* Input() const { return input_.load(); }
  const TTimeLine& TimeLine() const { return timeLine_; }
  // The input can seek (a file, not a pipe or a live stream).
  bool Seekable() const { return seekable_.load(std::memory_order_relaxed); }

  // ---- Routes: the stream index each queue takes (-1: none). Changed only
  // under the switch lock, which also excludes routing a packet: no packet
  // goes into a queue between its release and its next Init.
  std::mutex& SwitchMutex() { return switchMutex_; }
  void SetRoute(TStreamKind kind, int index) { routes_[static_cast<int>(kind)].store(index); }
  int Route(TStreamKind kind) const { return routes_[static_cast<int>(kind)].load(); }

  // Read thread (a seek): to the keyframe at or before the target, so that
  // what lies between can be decoded (precise) or shown (keyframe); forward
  // only when there is none before it. False, with the error line, when the
  // input cannot seek or the seek failed.
  bool SeekToKeyframe(std::int64_t targetUs, int referenceIndex);

  // "%s" in Text replaced by the file name.
  std::string WithFileName(std::string_view text) const;

 private:
  static int ThreadProc(void* self);
  static int InterruptCheck(void* self);
  void Run();
  bool StartUp(AVInputContextPtr& input);
  void MainLoop(AVPacket& packet);
  void RoutePacket(AVPacket& packet);
  void QueueEndOfFile(AVPacket& packet);
  void LogEndReason(AVFormatContext& ic, int result);
  bool ControlChanged() const;
  void Shutdown(AVInputContextPtr& input, bool failed);

  IPlaybackHost& host_;
  const TPlaybackOptions& options_;
  TControl& control_;
  PlaybackCounters& stats_;
  TQueues queues_;
  IOwner& owner_;
  TEngineThread thread_;
  std::atomic<AVFormatContext*> input_{nullptr};
  std::atomic<int> openStatus_{0};
  std::atomic<bool> held_{false};  // cleared under the control lock
  std::atomic<bool> seekable_{false};
  TTimeLine timeLine_;  // written before the open is reported
  std::int64_t openedBytes_ = -1;  // the input's size at open (-1: unknown)
  bool endLogged_ = false;
  bool lastPaused_ = false;
  std::mutex switchMutex_;
  std::atomic<int> routes_[3] = {-1, -1, -1};
};

}  // namespace kst
