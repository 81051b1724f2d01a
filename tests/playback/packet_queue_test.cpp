// PacketQueue: counters, the flush marker, ownership of
// queued packets, FIFO order through the reused ring, Abort, and blocking
// hand-over between threads. Waits on other threads are bounded only as a
// watchdog; the assertions are on results and order, never on durations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
}

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/packet_queue.h"
#include "engine/util/media_helpers.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

// Long enough for a loaded sanitizer build; only reached when something hangs.
constexpr auto kWatchdog = 60s;

// The marker's text: the queue must never write or free it.
const char kFlushText[] = "FLUSH";

// Payload byte J of the packet numbered I.
std::uint8_t PayloadByte(int i, int j) { return static_cast<std::uint8_t>(i * 131 + j * 7 + 3); }

// A reference-counted packet of SIZE bytes numbered I (pts = I).
AVPacket* NewPacket(int i, int size) {
  AVPacket* packet = ff::av_packet_alloc();
  if (!packet) return nullptr;
  if (ff::av_new_packet(packet, size) < 0) {
    ff::av_packet_free(&packet);
    return nullptr;
  }
  for (int j = 0; j < size; ++j) packet->data[j] = PayloadByte(i, j);
  packet->pts = packet->dts = i;
  packet->stream_index = 1;
  return packet;
}

// Checks that Packet carries the payload of number I with SIZE bytes.
::testing::AssertionResult HasPayload(const AVPacket& packet, int i, int size) {
  if (packet.pts != i) return ::testing::AssertionFailure() << "pts " << packet.pts << ", expected " << i;
  if (packet.size != size) return ::testing::AssertionFailure() << "size " << packet.size << ", expected " << size;
  if (size > 0 && !packet.data) return ::testing::AssertionFailure() << "no data";
  for (int j = 0; j < size; ++j)
    if (packet.data[j] != PayloadByte(i, j))
      return ::testing::AssertionFailure() << "byte " << j << " of packet " << i << " differs";
  return ::testing::AssertionSuccess();
}

// Waits for a worker thread. When the watchdog expires the test has failed;
// the queue is then aborted and its waiter woken (even if Abort's own
// wake-up is what broke), so the worker can end and the test report instead
// of hanging. A worker that still does not end stops the program.
template <typename T>
bool Finished(std::future<T>& worker, PacketQueue& q) {
  if (worker.wait_for(kWatchdog) == std::future_status::ready) return true;
  Abort(q);
  q.Cond.notify_all();
  if (worker.wait_for(kWatchdog) != std::future_status::ready) {
    std::fprintf(stderr, "a packet-queue worker thread is stuck for good\n");
    std::abort();
  }
  return false;
}

// Runs a cleanup when it leaves scope (also when an assertion returns early).
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

class PacketQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadSystemLibraries();
    if (HasFatalFailure()) return;
    flush_.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kFlushText));
    flush_.size = 0;
    flush_.pts = flush_.dts = AV_NOPTS_VALUE;
    Init(q_);
    initialised_ = true;
  }
  void TearDown() override {
    if (initialised_) Destroy(q_);
    EXPECT_STREQ(kFlushText, "FLUSH");
  }

  // Puts a fresh packet numbered I of SIZE bytes; the caller's copy is freed.
  void PutNumbered(int i, int size) {
    AVPacket* packet = NewPacket(i, size);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(Put(q_, *packet, flush_), 0);
    ff::av_packet_free(&packet);
  }

  // Takes the next packet without blocking and checks it is number I.
  void GetNumbered(int i, int size) {
    AVPacket out{};
    ASSERT_EQ(Get(q_, out, false), 1) << "expected packet " << i;
    EXPECT_TRUE(HasPayload(out, i, size));
    FreePacket(&out);
  }

  PacketQueue q_;
  AVPacket flush_{};
  bool initialised_ = false;
};

TEST_F(PacketQueueTest, FreshQueueIsEmptyAndActive) {
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  EXPECT_EQ(q_.Aborted.load(), 0);
}

TEST_F(PacketQueueTest, NonBlockingGetOnEmptyQueueReturnsZero) {
  AVPacket out{};
  EXPECT_EQ(Get(q_, out, false), 0);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(q_.PacketCount.load(), 0);
}

TEST_F(PacketQueueTest, ByteCountsAfterPutsAndFlush) {
  const std::vector<int> sizes = {0, 1, 100, 4096, 65536, 7, 188};
  int expectedBytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    PutNumbered(static_cast<int>(i), sizes[i]);
    expectedBytes += sizes[i] + kPacketNodeOverhead;
    EXPECT_EQ(q_.PacketCount.load(), static_cast<int>(i + 1));
    EXPECT_EQ(q_.ByteSize.load(), expectedBytes);
  }
  EXPECT_EQ(kPacketNodeOverhead, 72);
  EXPECT_EQ(q_.ByteSize.load(), std::accumulate(sizes.begin(), sizes.end(), 0) + 72 * static_cast<int>(sizes.size()));

  // Gets give the bytes back packet by packet.
  GetNumbered(0, sizes[0]);
  expectedBytes -= sizes[0] + 72;
  GetNumbered(1, sizes[1]);
  expectedBytes -= sizes[1] + 72;
  EXPECT_EQ(q_.ByteSize.load(), expectedBytes);
  EXPECT_EQ(q_.PacketCount.load(), static_cast<int>(sizes.size()) - 2);

  Flush(q_);
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  EXPECT_EQ(q_.Aborted.load(), 0);
  AVPacket out{};
  EXPECT_EQ(Get(q_, out, false), 0);

  // The queue goes on working after a Flush.
  PutNumbered(42, 10);
  EXPECT_EQ(q_.ByteSize.load(), 82);
  GetNumbered(42, 10);
}

TEST_F(PacketQueueTest, OnlyTheTakeThatDrainsToTheRoomMarkWakesTheProducer) {
  // Five packets of 100 bytes (172 counted each): 860 queued. The mark lies
  // where three remain (516): the second take crosses it, no other does.
  q_.RoomMark = 516;
  std::vector<int> wokenAt;
  int taken = 0;
  q_.OnTaken = [&] { wokenAt.push_back(taken); };
  for (int i = 0; i < 5; ++i) PutNumbered(i, 100);
  for (int i = 0; i < 5; ++i) {
    ++taken;
    GetNumbered(i, 100);
  }
  EXPECT_EQ(wokenAt, std::vector<int>{2});

  // Filled again from below the mark: the next crossing wakes again.
  for (int i = 0; i < 5; ++i) PutNumbered(i, 100);
  taken = 0;
  wokenAt.clear();
  for (int i = 0; i < 5; ++i) {
    ++taken;
    GetNumbered(i, 100);
  }
  EXPECT_EQ(wokenAt, std::vector<int>{2});
}

TEST_F(PacketQueueTest, PutTakesOverTheCallersPacket) {
  AVPacket* packet = NewPacket(5, 300);
  ASSERT_NE(packet, nullptr);
  const std::uint8_t* data = packet->data;
  ASSERT_EQ(Put(q_, *packet, flush_), 0);
  EXPECT_EQ(packet->buf, nullptr);
  EXPECT_EQ(packet->data, nullptr);
  EXPECT_EQ(packet->size, 0);
  EXPECT_EQ(packet->side_data, nullptr);
  EXPECT_EQ(packet->side_data_elems, 0);
  ff::av_packet_free(&packet);  // frees the empty record only

  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_EQ(out.data, data);  // a counted packet is moved, not copied
  EXPECT_NE(out.buf, nullptr);
  EXPECT_TRUE(HasPayload(out, 5, 300));
  EXPECT_EQ(out.stream_index, 1);
  FreePacket(&out);
}

TEST_F(PacketQueueTest, BorrowedDataIsDuplicatedWithZeroedPadding) {
  std::vector<std::uint8_t> demuxerBytes(50);
  for (int j = 0; j < 50; ++j) demuxerBytes[j] = PayloadByte(9, j);
  AVPacket packet{};
  packet.data = demuxerBytes.data();
  packet.size = 50;
  packet.pts = packet.dts = 9;
  ASSERT_EQ(Put(q_, packet, flush_), 0);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0);
  EXPECT_EQ(q_.ByteSize.load(), 50 + 72);

  std::fill(demuxerBytes.begin(), demuxerBytes.end(), 0xEE);  // the demuxer reuses its buffer
  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  ASSERT_NE(out.buf, nullptr);
  EXPECT_NE(out.data, demuxerBytes.data());
  EXPECT_TRUE(HasPayload(out, 9, 50));
  for (int j = 0; j < AV_INPUT_BUFFER_PADDING_SIZE; ++j) EXPECT_EQ(out.data[50 + j], 0) << "padding byte " << j;
  FreePacket(&out);
}

TEST_F(PacketQueueTest, SideDataTravelsWithThePacket) {
  AVPacket* packet = NewPacket(3, 16);
  ASSERT_NE(packet, nullptr);
  // One side-data entry, allocated as the library allocates it.
  packet->side_data = static_cast<AVPacketSideData*>(ff::av_mallocz(sizeof(AVPacketSideData)));
  ASSERT_NE(packet->side_data, nullptr);
  packet->side_data[0].data = static_cast<std::uint8_t*>(ff::av_mallocz(8));
  packet->side_data[0].size = 8;
  packet->side_data[0].type = AV_PKT_DATA_NEW_EXTRADATA;
  packet->side_data_elems = 1;
  ASSERT_EQ(Put(q_, *packet, flush_), 0);
  EXPECT_EQ(packet->side_data, nullptr);
  EXPECT_EQ(packet->side_data_elems, 0);
  ff::av_packet_free(&packet);

  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  ASSERT_EQ(out.side_data_elems, 1);
  EXPECT_EQ(out.side_data[0].type, AV_PKT_DATA_NEW_EXTRADATA);
  FreePacket(&out);  // releases the data and the side data
}

TEST_F(PacketQueueTest, PacketThatCannotBeQueuedIsReleased) {
  // A negative size makes the library refuse to give the packet a buffer of
  // its own, so Put must fail, queue nothing and release what it was given.
  std::uint8_t bytes[8] = {};
  AVPacket packet{};
  packet.data = bytes;
  packet.size = -1;
  packet.side_data = static_cast<AVPacketSideData*>(ff::av_mallocz(sizeof(AVPacketSideData)));
  ASSERT_NE(packet.side_data, nullptr);
  packet.side_data[0].data = static_cast<std::uint8_t*>(ff::av_mallocz(8));
  packet.side_data[0].size = 8;
  packet.side_data[0].type = AV_PKT_DATA_NEW_EXTRADATA;
  packet.side_data_elems = 1;

  EXPECT_EQ(Put(q_, packet, flush_), -1);
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  // Released: the caller's record is left empty (the side data freed, which
  // the leak checker of a sanitizer build confirms).
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0);
  EXPECT_EQ(packet.side_data, nullptr);
  EXPECT_EQ(packet.side_data_elems, 0);
  if (packet.side_data) {  // keep a failing run from leaking as well
    ff::av_free(packet.side_data[0].data);
    ff::av_freep(&packet.side_data);
  }
}

TEST_F(PacketQueueTest, EmptyPacketGetsAPaddingOnlyBufferOfItsOwn) {
  AVPacket empty{};
  empty.pts = empty.dts = AV_NOPTS_VALUE;
  ASSERT_EQ(empty.data, nullptr);
  ASSERT_EQ(Put(q_, empty, flush_), 0);
  EXPECT_EQ(q_.PacketCount.load(), 1);
  EXPECT_EQ(q_.ByteSize.load(), 72);

  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_EQ(out.size, 0);
  ASSERT_NE(out.buf, nullptr);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.buf->size, static_cast<std::size_t>(AV_INPUT_BUFFER_PADDING_SIZE));
  for (int j = 0; j < AV_INPUT_BUFFER_PADDING_SIZE; ++j) EXPECT_EQ(out.data[j], 0) << "padding byte " << j;
  EXPECT_FALSE(IsFlushPacket(out, flush_));
  EXPECT_EQ(q_.ByteSize.load(), 0);
  FreePacket(&out);
}

TEST_F(PacketQueueTest, FlushMarkerIsQueuedByAddressWithoutDuplication) {
  const AVPacket before = flush_;
  ASSERT_EQ(Put(q_, flush_, flush_), 0);
  EXPECT_EQ(q_.PacketCount.load(), 1);
  EXPECT_EQ(q_.ByteSize.load(), 72);
  // The component's marker is untouched.
  EXPECT_EQ(flush_.data, before.data);
  EXPECT_EQ(flush_.buf, nullptr);
  EXPECT_EQ(flush_.size, 0);

  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_EQ(out.data, reinterpret_cast<const std::uint8_t*>(kFlushText));
  EXPECT_EQ(out.buf, nullptr);
  EXPECT_EQ(out.size, 0);
  EXPECT_EQ(out.pts, AV_NOPTS_VALUE);
  EXPECT_TRUE(IsFlushPacket(out, flush_));
  EXPECT_EQ(q_.ByteSize.load(), 0);
  FreePacket(&out);  // harmless on a copy of the marker
  EXPECT_STREQ(kFlushText, "FLUSH");
}

TEST_F(PacketQueueTest, LookAlikeOfTheMarkerIsAnOrdinaryPacket) {
  // Same text at another address: recognised by pointer, not by content.
  char lookAlike[] = "FLUSH";
  AVPacket packet{};
  packet.data = reinterpret_cast<std::uint8_t*>(lookAlike);
  packet.size = 0;
  ASSERT_EQ(Put(q_, packet, flush_), 0);
  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_FALSE(IsFlushPacket(out, flush_));
  EXPECT_NE(out.buf, nullptr);
  FreePacket(&out);

  // A copy of the marker put from another record is not the marker either:
  // only the marker's own address skips the duplication.
  AVPacket copy = flush_;
  ASSERT_EQ(Put(q_, copy, flush_), 0);
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_FALSE(IsFlushPacket(out, flush_));
  FreePacket(&out);
}

TEST_F(PacketQueueTest, IsFlushPacketNeedsAData) {
  AVPacket none{};
  AVPacket markerWithoutData{};
  EXPECT_FALSE(IsFlushPacket(none, markerWithoutData));
  EXPECT_TRUE(IsFlushPacket(flush_, flush_));
  EXPECT_FALSE(IsFlushPacket(none, flush_));
}

TEST_F(PacketQueueTest, MarkersAmongPacketsKeepTheirPlace) {
  PutNumbered(0, 10);
  ASSERT_EQ(Put(q_, flush_, flush_), 0);
  PutNumbered(1, 20);
  ASSERT_EQ(Put(q_, flush_, flush_), 0);
  EXPECT_EQ(q_.PacketCount.load(), 4);
  EXPECT_EQ(q_.ByteSize.load(), 10 + 20 + 4 * 72);

  GetNumbered(0, 10);
  AVPacket out{};
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_TRUE(IsFlushPacket(out, flush_));
  GetNumbered(1, 20);
  ASSERT_EQ(Get(q_, out, false), 1);
  EXPECT_TRUE(IsFlushPacket(out, flush_));
  EXPECT_EQ(Get(q_, out, false), 0);
}

TEST_F(PacketQueueTest, DestroyWithMarkerCopiesLeavesTheText) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Put(q_, flush_, flush_), 0);
  PutNumbered(1, 33);
  ASSERT_EQ(Put(q_, flush_, flush_), 0);
  EXPECT_EQ(q_.PacketCount.load(), 7);
  EXPECT_EQ(q_.ByteSize.load(), 33 + 7 * 72);
  Destroy(q_);
  initialised_ = false;
  // A free of the constant text would be an invalid free under ASan and a
  // crash elsewhere; a write to it would fault (it is read-only).
  EXPECT_STREQ(kFlushText, "FLUSH");
  EXPECT_EQ(flush_.data, reinterpret_cast<const std::uint8_t*>(kFlushText));
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
}

TEST_F(PacketQueueTest, AbortedQueueRefusesToHandOutButKeepsPackets) {
  PutNumbered(0, 100);
  PutNumbered(1, 200);
  ASSERT_EQ(Put(q_, flush_, flush_), 0);
  Abort(q_);
  EXPECT_EQ(q_.Aborted.load(), 1);

  AVPacket out{};
  EXPECT_EQ(Get(q_, out, false), -1);
  EXPECT_EQ(Get(q_, out, true), -1);  // does not block either
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(q_.PacketCount.load(), 3);
  EXPECT_EQ(q_.ByteSize.load(), 100 + 200 + 3 * 72);

  // Producers may still append.
  PutNumbered(2, 50);
  EXPECT_EQ(q_.PacketCount.load(), 4);
  EXPECT_EQ(q_.ByteSize.load(), 100 + 200 + 50 + 4 * 72);

  // Flush empties it and leaves it aborted.
  Flush(q_);
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  EXPECT_EQ(q_.Aborted.load(), 1);
  EXPECT_EQ(Get(q_, out, false), -1);
}

TEST_F(PacketQueueTest, InitAfterDestroyMakesItUsableAgain) {
  PutNumbered(0, 10);
  Abort(q_);
  Destroy(q_);
  Init(q_);  // a stream of the same kind reopened
  EXPECT_EQ(q_.Aborted.load(), 0);
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  for (int i = 0; i < 100; ++i) PutNumbered(i, i % 17);
  for (int i = 0; i < 100; ++i) GetNumbered(i, i % 17);
  AVPacket out{};
  EXPECT_EQ(Get(q_, out, false), 0);
}

TEST_F(PacketQueueTest, FifoOrderThroughRingGrowthAndWrapAround) {
  // Two puts, one get: the oldest packet walks round the ring while the
  // queue grows, so the ring grows while its contents wrap.
  int nextIn = 0, nextOut = 0;
  auto sizeOf = [](int i) { return (i * 37) % 301; };
  auto put = [&] {
    PutNumbered(nextIn, sizeOf(nextIn));
    ++nextIn;
  };
  auto get = [&] {
    GetNumbered(nextOut, sizeOf(nextOut));
    ++nextOut;
  };
  while (nextIn < 1000) {
    put();
    if (nextIn < 1000) put();
    get();
    ASSERT_FALSE(HasFailure()) << "after packet " << nextIn;
    EXPECT_EQ(q_.PacketCount.load(), nextIn - nextOut);
  }
  // Explicit wrap then growth: drain, fill part of the ring, take most of it,
  // then fill past the ring's size while its head is in the middle.
  while (nextOut < nextIn) get();
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 50; ++k) put();
    for (int k = 0; k < 40; ++k) get();
    for (int k = 0; k < 700; ++k) put();
    while (nextOut < nextIn) get();
    ASSERT_FALSE(HasFailure()) << "round " << round;
  }
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  AVPacket out{};
  EXPECT_EQ(Get(q_, out, false), 0);
}

TEST_F(PacketQueueTest, FlushOfAWrappedRingReleasesEveryPacket) {
  for (int i = 0; i < 60; ++i) PutNumbered(i, 1000);
  for (int i = 0; i < 50; ++i) GetNumbered(i, 1000);
  for (int i = 60; i < 200; ++i) PutNumbered(i, 1000);  // wraps, then grows
  EXPECT_EQ(q_.PacketCount.load(), 150);
  EXPECT_EQ(q_.ByteSize.load(), 150 * 1072);
  Flush(q_);  // a sanitizer build's leak check sees any packet left behind
  EXPECT_EQ(q_.PacketCount.load(), 0);
  for (int i = 0; i < 70; ++i) PutNumbered(i, 5);
  for (int i = 0; i < 70; ++i) GetNumbered(i, 5);
}

// ------------------------------------------------------------ threaded cases

TEST_F(PacketQueueTest, BlockingGetIsWokenByPut) {
  std::atomic<bool> waiting{false}, returned{false};
  AVPacket out{};
  auto consumer = std::async(std::launch::async, [&] {
    waiting.store(true);
    const int result = Get(q_, out, true);
    returned.store(true);
    return result;
  });
  while (!waiting.load()) std::this_thread::yield();
  // Give the consumer a moment to reach the wait (not needed for correctness).
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load()) << "Get returned on an empty, active queue";

  PutNumbered(77, 64);
  ASSERT_TRUE(Finished(consumer, q_)) << "Get was not woken by Put";
  EXPECT_EQ(consumer.get(), 1);
  EXPECT_TRUE(HasPayload(out, 77, 64));
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  FreePacket(&out);
}

TEST_F(PacketQueueTest, BlockingGetIsWokenByAbort) {
  std::atomic<bool> waiting{false}, returned{false};
  auto consumer = std::async(std::launch::async, [&] {
    AVPacket out{};
    waiting.store(true);
    const int result = Get(q_, out, true);
    returned.store(true);
    return result;
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load()) << "Get returned on an empty, active queue";

  Abort(q_);
  ASSERT_TRUE(Finished(consumer, q_)) << "Get was not woken by Abort";
  EXPECT_EQ(consumer.get(), -1);
  EXPECT_EQ(q_.Aborted.load(), 1);
}

TEST_F(PacketQueueTest, OneProducerOneConsumerPassTwentyThousandPackets) {
  constexpr int kPackets = 20000;
  constexpr int kMarkerEvery = 997;  // markers interleaved, as after seeks
  auto sizeOf = [](int i) { return (i * 7919) % 1500; };

  std::atomic<bool> stopObserver{false};
  std::atomic<int> received{0};

  auto consumer = std::async(std::launch::async, [&]() -> std::string {
    int expected = 0, markers = 0;
    while (expected < kPackets) {
      AVPacket out{};
      const int result = Get(q_, out, true);
      if (result != 1) return "Get returned " + std::to_string(result) + " before packet " + std::to_string(expected);
      if (IsFlushPacket(out, flush_)) {
        ++markers;
        FreePacket(&out);
        continue;
      }
      auto check = HasPayload(out, expected, sizeOf(expected));
      FreePacket(&out);
      if (!check) return check.message();
      received.store(++expected);
    }
    const int expectedMarkers = (kPackets - 1) / kMarkerEvery;
    if (markers != expectedMarkers)
      return std::to_string(markers) + " markers, expected " + std::to_string(expectedMarkers);
    return "";
  });

  // The unlocked hint reads of the other threads (the read thread's
  // throttling, the component's end detection, the consumers' loop exit).
  auto observer = std::async(std::launch::async, [&] {
    bool sane = true;
    while (!stopObserver.load()) {
      const int bytes = q_.ByteSize.load(std::memory_order_relaxed);
      const int count = q_.PacketCount.load(std::memory_order_relaxed);
      const int aborted = q_.Aborted.load(std::memory_order_relaxed);
      if (bytes < 0 || count < 0 || aborted != 0) sane = false;
      std::this_thread::yield();
    }
    return sane;
  });

  // On every way out (an assertion returning early included): end both
  // workers before the futures' destructors wait for them.
  bool producerOk = false;
  ScopeExit endWorkers([&] {
    if (!producerOk) Abort(q_);
    stopObserver.store(true);
  });

  for (int i = 0; i < kPackets; ++i) {
    if (i > 0 && i % kMarkerEvery == 0) {
      ASSERT_EQ(Put(q_, flush_, flush_), 0);
    }
    AVPacket* packet = NewPacket(i, sizeOf(i));
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(Put(q_, *packet, flush_), 0);
    ASSERT_EQ(packet->data, nullptr);
    ff::av_packet_free(&packet);
  }
  producerOk = true;

  ASSERT_TRUE(Finished(consumer, q_)) << "the consumer did not receive every packet (got " << received.load() << ")";
  EXPECT_EQ(consumer.get(), "");
  stopObserver.store(true);
  ASSERT_TRUE(Finished(observer, q_));
  EXPECT_TRUE(observer.get()) << "a counter read without the lock was out of range";
  EXPECT_EQ(received.load(), kPackets);
  EXPECT_EQ(q_.PacketCount.load(), 0);
  EXPECT_EQ(q_.ByteSize.load(), 0);
  EXPECT_STREQ(kFlushText, "FLUSH");
}

TEST_F(PacketQueueTest, AbortEndsAConsumerWhileAProducerGoesOn) {
  // The close path: Abort while both sides run; the consumer ends with -1,
  // the producer's later puts are still accepted and Destroy frees them.
  std::atomic<int> taken{0};
  auto consumer = std::async(std::launch::async, [&] {
    for (;;) {
      AVPacket out{};
      const int result = Get(q_, out, true);
      if (result != 1) return result;
      FreePacket(&out);
      taken.fetch_add(1);
    }
  });
  ScopeExit endConsumer([&] { Abort(q_); });
  for (int i = 0; i < 500; ++i) PutNumbered(i, 100);
  Abort(q_);
  for (int i = 500; i < 600; ++i) PutNumbered(i, 100);
  ASSERT_TRUE(Finished(consumer, q_)) << "consumer not ended by Abort";
  EXPECT_EQ(consumer.get(), -1);
  EXPECT_EQ(q_.PacketCount.load() + taken.load(), 600);
  EXPECT_EQ(q_.ByteSize.load(), q_.PacketCount.load() * 172);
}

}  // namespace
