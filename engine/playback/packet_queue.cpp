#include "engine/playback/packet_queue.h"

#include <new>
#include <utility>

#include "engine/binding/avcodec_stubs.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace {
// Packet records of a ring's first allocation; it doubles from there.
constexpr std::size_t kFirstRingSize = 64;

// Ring slot of the I-th oldest packet.
AVPacket& Slot(PacketQueue& q, std::size_t i) { return q.Ring[(q.Head + i) % q.Ring.size()]; }

std::size_t Count(const PacketQueue& q) { return static_cast<std::size_t>(q.PacketCount.load(std::memory_order_relaxed)); }

// Makes room for one more packet; false when memory runs out.
bool Reserve(PacketQueue& q) {
  const std::size_t n = Count(q);
  if (n < q.Ring.size()) return true;
  try {
    std::vector<AVPacket> bigger(q.Ring.empty() ? kFirstRingSize : q.Ring.size() * 2);
    for (std::size_t i = 0; i < n; ++i) bigger[i] = Slot(q, i);
    q.Ring = std::move(bigger);
    q.Head = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
}  // namespace

void Init(PacketQueue& q) {
  std::lock_guard lock(q.Mutex);
  q.Head = 0;
  q.PacketCount.store(0, std::memory_order_relaxed);
  q.ByteSize.store(0, std::memory_order_relaxed);
  q.Aborted.store(0, std::memory_order_relaxed);
}

void Flush(PacketQueue& q) {
  std::lock_guard lock(q.Mutex);
  for (std::size_t i = 0, n = Count(q); i < n; ++i) FreePacket(&Slot(q, i));
  q.Head = 0;
  q.PacketCount.store(0, std::memory_order_relaxed);
  q.ByteSize.store(0, std::memory_order_relaxed);
}

void Destroy(PacketQueue& q) {
  Flush(q);
  std::lock_guard lock(q.Mutex);
  std::vector<AVPacket>().swap(q.Ring);
}

namespace {
// Releases a packet Put could not queue and leaves the caller's record empty.
// Unlike FreePacket this also covers a packet without a buffer of its own
// (the duplication failed): its side data is freed, its borrowed data only
// forgotten.
void Release(AVPacket& packet) { ff::av_packet_unref(&packet); }
}  // namespace

int Put(PacketQueue& q, AVPacket& packet, const AVPacket& flushPacket) {
  const bool isFlush = &packet == &flushPacket;
  if (!isFlush && ff::av_packet_make_refcounted(&packet) < 0) {
    Release(packet);
    return -1;
  }
  std::unique_lock lock(q.Mutex);
  if (!Reserve(q)) {
    lock.unlock();
    if (!isFlush) Release(packet);
    return -1;
  }
  AVPacket& slot = Slot(q, Count(q));
  slot = packet;
  if (!isFlush) {
    // The queue owns the data now; the caller's record no longer refers to it.
    packet.buf = nullptr;
    packet.data = nullptr;
    packet.size = 0;
    packet.side_data = nullptr;
    packet.side_data_elems = 0;
    packet.opaque_ref = nullptr;
  }
  q.PacketCount.fetch_add(1, std::memory_order_relaxed);
  q.ByteSize.fetch_add(slot.size + kPacketNodeOverhead, std::memory_order_relaxed);
  lock.unlock();
  q.Cond.notify_one();
  return 0;
}

void Abort(PacketQueue& q) {
  {
    std::lock_guard lock(q.Mutex);
    q.Aborted.store(1, std::memory_order_relaxed);
  }
  q.Cond.notify_one();
}

int Get(PacketQueue& q, AVPacket& packet, bool block) {
  std::unique_lock lock(q.Mutex);
  for (;;) {
    if (q.Aborted.load(std::memory_order_relaxed)) return -1;
    if (Count(q) > 0) {
      AVPacket& oldest = Slot(q, 0);
      packet = oldest;
      q.Head = (q.Head + 1) % q.Ring.size();
      q.PacketCount.fetch_sub(1, std::memory_order_relaxed);
      const int taken = packet.size + kPacketNodeOverhead;
      const int before = q.ByteSize.fetch_sub(taken, std::memory_order_relaxed);
      lock.unlock();
      if (q.OnTaken && before > q.RoomMark && before - taken <= q.RoomMark) q.OnTaken();
      return 1;
    }
    if (!block) return 0;
    q.Cond.wait(lock);
  }
}

}  // namespace kst
