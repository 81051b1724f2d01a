// TPacketQueue: the hand-over of compressed packets from the read thread (one
// producer) to one decoder (the audio callback, the video or the subtitle
// decoder thread). A FIFO under one mutex and one condition; the read thread
// keeps it bounded by its byte limit. Besides packets it carries the flush
// marks of seeks, each with the seek's number and precise target, so a
// decoder learns of a seek in order with the packets around it.
//
// Threads: Put and PutFlush from the read thread (or a seek); Get from the
// queue's one consumer; Abort, Init and Release from whoever opens and
// closes the stream. The counts are read anywhere as hints (throttling, the
// end of playback).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace kst {

// Counted per queued item whatever the real node size is; the read
// thread's fill limits are stated in these units.
inline constexpr int kPacketNodeOverhead = 72;
// Fill limits of the stages' queues, in ByteSize units; exclusive.
inline constexpr int kMaxAudioQueueBytes = 81920;
inline constexpr int kMaxVideoQueueBytes = 1310720;
inline constexpr int kMaxSubtitleQueueBytes = 81920;
// No precise-seek target: nothing is dropped.
inline constexpr double kNoDropBefore = -std::numeric_limits<double>::infinity();

// A seek went before the packets that follow: the decoder flushes, takes
// the seek's number, and drops what ends before DropBefore (seconds on the
// stream's time line; kNoDropBefore for a seek to the keyframe).
struct TFlushMark {
  int Serial = 0;
  double DropBefore = kNoDropBefore;
};

class TPacketQueue {
 public:
  enum class TTake { Packet, Flush, Empty, Aborted };

  // Limit: the fill (ByteSize units) above which the queue is full, exclusive.
  // OnRoom: called, outside the lock, after a consumer took the item that
  // brought the fill from above the room mark to it or below; a producer
  // waiting for room resumes there rather than at every packet taken.
  TPacketQueue(int limit, std::function<void()> onRoom);
  ~TPacketQueue();
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Empty and active (not aborted).
  void Init();
  // Drops every queued item; the aborted state stays as it is.
  void Clear();
  // Clear, then gives back the ring's memory; only Init makes the queue usable again.
  void Release();
  // Makes Get fail at once from now on, waking a blocked consumer.
  void Abort();
  bool Aborted() const { return aborted_.load(std::memory_order_relaxed) != 0; }

  // Queues Packet, taking over its data: the caller's record is left empty.
  // 0, or -1 when it could not be queued (it is released).
  int Put(AVPacket& packet);
  int PutFlush(const TFlushMark& mark);
  // Packet: the oldest packet moved into Packet (the caller owns it). Flush:
  // a flush mark, in Mark. Empty when nothing is queued and not Block.
  // Aborted: the queue was aborted (queued items stay).
  TTake Get(AVPacket& packet, TFlushMark& mark, bool block);

  int PacketCount() const { return count_.load(std::memory_order_relaxed); }
  int ByteSize() const { return bytes_.load(std::memory_order_relaxed); }
  int Limit() const { return limit_; }
  // Above its limit: the read thread waits.
  bool Full() const { return ByteSize() > limit_; }
  // Drained to the room mark, where a full queue lets reading resume.
  bool Drained() const { return ByteSize() <= roomMark_; }

 private:
  struct TItem {
    AVPacket Packet{};
    bool IsFlush = false;
    TFlushMark Mark;
  };
  TItem& Slot(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  std::size_t Count() const { return static_cast<std::size_t>(PacketCount()); }
  bool Reserve();
  void ClearLocked();
  int Push(TItem& item);

  const int limit_;
  const int roomMark_;
  const std::function<void()> onRoom_;
  std::mutex mutex_;
  std::condition_variable cond_;
  // Guarded by mutex_. Oldest at head_; it grows by doubling and is reused,
  // so a warm queue allocates nothing per packet.
  std::vector<TItem> ring_;
  std::size_t head_ = 0;
  // Written under mutex_, read anywhere.
  std::atomic<int> count_{0};
  std::atomic<int> bytes_{0};
  std::atomic<int> aborted_{0};
};

// A queue that went above its limit lets reading resume once it has drained
// by an eighth of it. The read thread then reads a burst and sleeps again,
// instead of waking for every packet a consumer takes (about 70 wake-ups a
// second at 30 pictures a second; a few with the mark). The mark is close
// to the limit: while the full queue drains, a badly interleaved input
// feeds the other streams from what is already queued.
constexpr int RoomMark(int limit) { return limit - limit / 8; }

}  // namespace kst
