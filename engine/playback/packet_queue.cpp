/*
 * Compressed packets and seek marks pass from a producer to a consumer through a growable ring.
 * Put and PutFlush both end in Push, which makes room, stores the item and wakes the consumer; Get
 * takes from the head and reports when enough bytes have drained. The fill is only counted here:
 * Push never refuses an item for being over the limit, so the producer has to check Full itself.
 */
#include "engine/playback/packet_queue.h"

#include <new>
#include <utility>

#include "engine/binding/avcodec_stubs.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace {
// Items of a ring's first allocation; it doubles from there.
constexpr std::size_t kFirstRingSize = 64;

// Releases a packet Put could not queue and leaves the caller's record empty.
// Unlike FreePacket this also covers a packet without a buffer of its own
// (the duplication failed): its side data is freed, its borrowed data only
// forgotten.
void Release(AVPacket& packet) { ff::av_packet_unref(&packet); }
}  // namespace

TPacketQueue::TPacketQueue(int limit, std::function<void()> onRoom)
    : limit_(limit), roomMark_(RoomMark(limit)), onRoom_(std::move(onRoom)) {}

TPacketQueue::~TPacketQueue() {
  if (PacketCount() > 0) Release();
}

// Needs mutex_ held. Growing copies the items out oldest first, so a ring of 64 with its head at
// 10 becomes one of 128 with its head at 0.
bool TPacketQueue::Reserve() {
  const std::size_t n = Count();
  if (n < ring_.size()) return true;
  try {
    std::vector<TItem> bigger(ring_.empty() ? kFirstRingSize : ring_.size() * 2);
    for (std::size_t i = 0; i < n; ++i) bigger[i] = Slot(i);
    ring_ = std::move(bigger);
    head_ = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Forgets queued items without freeing them, so packets must be cleared beforehand.
void TPacketQueue::Init() {
  std::lock_guard lock(mutex_);
  head_ = 0;
  count_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
  aborted_.store(0, std::memory_order_relaxed);
}

void TPacketQueue::ClearLocked() {
  for (std::size_t i = 0, n = Count(); i < n; ++i) {
    TItem& item = Slot(i);
    if (!item.IsFlush) FreePacket(&item.Packet);
  }
  head_ = 0;
  count_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
}

void TPacketQueue::Clear() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

void TPacketQueue::Release() {
  std::lock_guard lock(mutex_);
  ClearLocked();
  std::vector<TItem>().swap(ring_);
}

int TPacketQueue::Push(TItem& item) {
  std::unique_lock lock(mutex_);
  if (!Reserve()) return -1;
  TItem& slot = Slot(Count());
  slot = item;
  count_.fetch_add(1, std::memory_order_relaxed);
  // A flush mark's packet has size 0, so it adds just the overhead of 72.
  bytes_.fetch_add(slot.Packet.size + kPacketNodeOverhead, std::memory_order_relaxed);
  lock.unlock();
  cond_.notify_one();
  return 0;
}

int TPacketQueue::Put(AVPacket& packet) {
  if (ff::av_packet_make_refcounted(&packet) < 0) {
    kst::Release(packet);
    return -1;
  }
  TItem item;
  // A plain struct copy that takes no new reference, hence the caller's pointers are cleared
  // below, not unreferenced.
  item.Packet = packet;
  if (Push(item) < 0) {
    kst::Release(packet);
    return -1;
  }
  // The queue owns the data now; the caller's record no longer refers to it.
  packet.buf = nullptr;
  packet.data = nullptr;
  packet.size = 0;
  packet.side_data = nullptr;
  packet.side_data_elems = 0;
  packet.opaque_ref = nullptr;
  return 0;
}

int TPacketQueue::PutFlush(const TFlushMark& mark) {
  TItem item;
  item.IsFlush = true;
  item.Mark = mark;
  return Push(item);
}

void TPacketQueue::Abort() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that it cannot fall between a consumer's check and its wait, which
    // would lose the wake-up.
    aborted_.store(1, std::memory_order_relaxed);
  }
  cond_.notify_one();
}

TPacketQueue::TTake TPacketQueue::Get(AVPacket& packet, TFlushMark& mark, bool block) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (Aborted()) return TTake::Aborted;
    if (Count() > 0) {
      TItem& oldest = Slot(0);
      const bool isFlush = oldest.IsFlush;
      const int taken = oldest.Packet.size + kPacketNodeOverhead;
      if (isFlush)
        mark = oldest.Mark;
      else
        packet = oldest.Packet;
      head_ = (head_ + 1) % ring_.size();
      count_.fetch_sub(1, std::memory_order_relaxed);
      const int before = bytes_.fetch_sub(taken, std::memory_order_relaxed);
      lock.unlock();
      // With a limit of 81920 the mark is 71680: going from 72000 to 71000 calls back, going from
      // 71000 to 70000 does not.
      if (onRoom_ && before > roomMark_ && before - taken <= roomMark_) onRoom_();
      return isFlush ? TTake::Flush : TTake::Packet;
    }
    if (!block) return TTake::Empty;
    cond_.wait(lock);
  }
}

}  // namespace kst
