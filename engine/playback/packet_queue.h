// PacketQueue: the hand-over of compressed packets from the read thread (one
// producer) to one decoder (the audio callback, the video or the subtitle
// decoder thread). Unbounded FIFO under one mutex and one condition; the read
// thread keeps it bounded by its byte thresholds.
//
// Threads: Put from the read thread; Get from the queue's one consumer; Abort
// and Destroy from whoever closes the stream. PacketCount, ByteSize and
// Aborted are read without the lock as hints (throttling, end detection,
// loop exit), hence atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace kst {

// Counted per queued packet whatever the real node size is; the read
// thread's fill limits are stated in these units.
inline constexpr int kPacketNodeOverhead = 72;

struct PacketQueue {
  // Guarded by Mutex. A ring of packet records, oldest at Head; it grows by
  // doubling and is reused, so a warm queue allocates nothing per packet.
  std::vector<AVPacket> Ring;
  std::size_t Head = 0;
  // Written under Mutex, read anywhere.
  std::atomic<int> PacketCount{0};
  std::atomic<int> ByteSize{0};
  std::atomic<int> Aborted{0};
  std::mutex Mutex;
  std::condition_variable Cond;
  // Called, outside Mutex, after a consumer took the packet that brought
  // ByteSize from above RoomMark to it or below: a producer waiting for room
  // resumes there, not at every packet taken. Both are set once before the
  // queue is used.
  int RoomMark = 0;
  std::function<void()> OnTaken;
};

// Makes the queue empty and active (not aborted).
void Init(PacketQueue& q);
// Drops every queued packet; the aborted state stays as it is.
void Flush(PacketQueue& q);
// Flush, then releases the ring; only Init makes the queue usable again.
void Destroy(PacketQueue& q);
// Queues Packet, taking over its data: the caller's record is left empty.
// The flush marker (identified by its address) is queued as a plain copy.
// Returns 0, or -1 when the packet could not be queued (it is released).
int Put(PacketQueue& q, AVPacket& packet, const AVPacket& flushPacket);
// Makes Get fail at once from now on, waking a blocked consumer.
void Abort(PacketQueue& q);
// 1 with the oldest packet moved into Packet (the caller owns it), 0 when
// empty and not blocking, -1 when aborted (queued packets stay queued).
int Get(PacketQueue& q, AVPacket& packet, bool block);

// True when Packet is a copy of the flush marker (same data pointer).
inline bool IsFlushPacket(const AVPacket& packet, const AVPacket& flushPacket) {
  return packet.data != nullptr && packet.data == flushPacket.data;
}

}  // namespace kst
