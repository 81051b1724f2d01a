// TPacketQueue: counters, the flush marks, ownership of queued packets, FIFO
// order through the reused ring, Abort, the room mark's wake-up, and blocking
// hand-over between threads. Waits on other threads are bounded only as a
// watchdog; the assertions are on results and order, never on durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
// the queue is then aborted, which wakes its waiter, so the worker can end
// and the test report instead of hanging. A worker that still does not end
// (Abort's wake-up is what broke) stops the program.
template <typename T>
bool Finished(std::future<T>& worker, TPacketQueue& q) {
  if (worker.wait_for(kWatchdog) == std::future_status::ready) return true;
  q.Abort();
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

using TTake = TPacketQueue::TTake;

class PacketQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LoadSystemLibraries();
    if (HasFatalFailure()) return;
    q_.Init();
    initialised_ = true;
  }
  void TearDown() override {
    if (initialised_) q_.Release();
  }

  // Puts a fresh packet numbered I of SIZE bytes; the caller's copy is freed.
  void PutNumbered(int i, int size) { PutNumberedInto(q_, i, size); }
  static void PutNumberedInto(TPacketQueue& q, int i, int size) {
    AVPacket* packet = NewPacket(i, size);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(q.Put(*packet), 0);
    ff::av_packet_free(&packet);
  }

  // Takes the next packet without blocking and checks it is number I.
  void GetNumbered(int i, int size) { GetNumberedFrom(q_, i, size); }
  static void GetNumberedFrom(TPacketQueue& q, int i, int size) {
    AVPacket out{};
    TFlushMark mark;
    ASSERT_EQ(q.Get(out, mark, false), TTake::Packet) << "expected packet " << i;
    EXPECT_TRUE(HasPayload(out, i, size));
    FreePacket(&out);
  }

  // Takes the next item without blocking and checks it is the flush mark of
  // seek SERIAL.
  void GetFlush(int serial) {
    AVPacket out{};
    TFlushMark mark{-1, 0};
    ASSERT_EQ(q_.Get(out, mark, false), TTake::Flush) << "expected the flush of seek " << serial;
    EXPECT_EQ(mark.Serial, serial);
    EXPECT_EQ(out.data, nullptr);
  }

  // The queue as the video decoder's; its limit plays no part here but in Full.
  TPacketQueue q_{kMaxVideoQueueBytes, {}};
  bool initialised_ = false;
};

TEST_F(PacketQueueTest, FreshQueueIsEmptyAndActive) {
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
  EXPECT_FALSE(q_.Aborted());
  EXPECT_EQ(q_.Limit(), kMaxVideoQueueBytes);
  EXPECT_FALSE(q_.Full());
  EXPECT_TRUE(q_.Drained());
}

TEST_F(PacketQueueTest, NonBlockingGetOnEmptyQueueFindsNothing) {
  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Empty);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(q_.PacketCount(), 0);
}

TEST_F(PacketQueueTest, ByteCountsAfterPutsAndClear) {
  const std::vector<int> sizes = {0, 1, 100, 4096, 65536, 7, 188};
  int expectedBytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    PutNumbered(static_cast<int>(i), sizes[i]);
    expectedBytes += sizes[i] + kPacketNodeOverhead;
    EXPECT_EQ(q_.PacketCount(), static_cast<int>(i + 1));
    EXPECT_EQ(q_.ByteSize(), expectedBytes);
  }
  EXPECT_EQ(kPacketNodeOverhead, 72);
  EXPECT_EQ(q_.ByteSize(), std::accumulate(sizes.begin(), sizes.end(), 0) + 72 * static_cast<int>(sizes.size()));

  // Gets give the bytes back packet by packet.
  GetNumbered(0, sizes[0]);
  expectedBytes -= sizes[0] + 72;
  GetNumbered(1, sizes[1]);
  expectedBytes -= sizes[1] + 72;
  EXPECT_EQ(q_.ByteSize(), expectedBytes);
  EXPECT_EQ(q_.PacketCount(), static_cast<int>(sizes.size()) - 2);

  q_.Clear();
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
  EXPECT_FALSE(q_.Aborted());
  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Empty);

  // The queue goes on working after a Clear.
  PutNumbered(42, 10);
  EXPECT_EQ(q_.ByteSize(), 82);
  GetNumbered(42, 10);
}

TEST_F(PacketQueueTest, OnlyTheTakeThatDrainsToTheRoomMarkWakesTheProducer) {
  // A limit of 589 puts the room mark at 516. Five packets of 100 bytes (172
  // counted each): 860 queued. The mark lies where three remain (516): the
  // second take crosses it, no other does.
  constexpr int kLimit = 589;
  static_assert(RoomMark(kLimit) == 516);
  std::vector<int> wokenAt;
  int taken = 0;
  TPacketQueue q(kLimit, [&] { wokenAt.push_back(taken); });
  q.Init();
  for (int i = 0; i < 5; ++i) PutNumberedInto(q, i, 100);
  EXPECT_TRUE(q.Full());
  for (int i = 0; i < 5; ++i) {
    ++taken;
    GetNumberedFrom(q, i, 100);
    // Drained exactly from the take that woke the producer on.
    EXPECT_EQ(q.Drained(), taken >= 2) << "after take " << taken;
  }
  EXPECT_EQ(wokenAt, std::vector<int>{2});

  // Filled again from below the mark: the next crossing wakes again.
  for (int i = 0; i < 5; ++i) PutNumberedInto(q, i, 100);
  taken = 0;
  wokenAt.clear();
  for (int i = 0; i < 5; ++i) {
    ++taken;
    GetNumberedFrom(q, i, 100);
  }
  EXPECT_EQ(wokenAt, std::vector<int>{2});
  q.Release();
}

TEST_F(PacketQueueTest, PutTakesOverTheCallersPacket) {
  AVPacket* packet = NewPacket(5, 300);
  ASSERT_NE(packet, nullptr);
  const std::uint8_t* data = packet->data;
  ASSERT_EQ(q_.Put(*packet), 0);
  EXPECT_EQ(packet->buf, nullptr);
  EXPECT_EQ(packet->data, nullptr);
  EXPECT_EQ(packet->size, 0);
  EXPECT_EQ(packet->side_data, nullptr);
  EXPECT_EQ(packet->side_data_elems, 0);
  ff::av_packet_free(&packet);  // frees the empty record only

  AVPacket out{};
  TFlushMark mark;
  ASSERT_EQ(q_.Get(out, mark, false), TTake::Packet);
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
  ASSERT_EQ(q_.Put(packet), 0);
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0);
  EXPECT_EQ(q_.ByteSize(), 50 + 72);

  std::fill(demuxerBytes.begin(), demuxerBytes.end(), 0xEE);  // the demuxer reuses its buffer
  AVPacket out{};
  TFlushMark mark;
  ASSERT_EQ(q_.Get(out, mark, false), TTake::Packet);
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
  ASSERT_EQ(q_.Put(*packet), 0);
  EXPECT_EQ(packet->side_data, nullptr);
  EXPECT_EQ(packet->side_data_elems, 0);
  ff::av_packet_free(&packet);

  AVPacket out{};
  TFlushMark mark;
  ASSERT_EQ(q_.Get(out, mark, false), TTake::Packet);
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

  EXPECT_EQ(q_.Put(packet), -1);
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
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

// The end-of-file packet the read thread queues for the video decoder is
// empty: it must come out as a packet with a buffer, not as a flush.
TEST_F(PacketQueueTest, EmptyPacketGetsAPaddingOnlyBufferOfItsOwn) {
  AVPacket empty{};
  empty.pts = empty.dts = AV_NOPTS_VALUE;
  ASSERT_EQ(empty.data, nullptr);
  ASSERT_EQ(q_.Put(empty), 0);
  EXPECT_EQ(q_.PacketCount(), 1);
  EXPECT_EQ(q_.ByteSize(), 72);

  AVPacket out{};
  TFlushMark mark;
  ASSERT_EQ(q_.Get(out, mark, false), TTake::Packet);
  EXPECT_EQ(out.size, 0);
  ASSERT_NE(out.buf, nullptr);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(out.buf->size, static_cast<std::size_t>(AV_INPUT_BUFFER_PADDING_SIZE));
  for (int j = 0; j < AV_INPUT_BUFFER_PADDING_SIZE; ++j) EXPECT_EQ(out.data[j], 0) << "padding byte " << j;
  EXPECT_EQ(q_.ByteSize(), 0);
  FreePacket(&out);
}

// Whatever a packet looks like, only PutFlush queues a flush: an empty
// packet without time stamps, or one whose data reads "FLUSH", is data.
TEST_F(PacketQueueTest, OnlyPutFlushQueuesAFlush) {
  char lookAlike[] = "FLUSH";
  AVPacket packets[2]{};
  packets[0].data = reinterpret_cast<std::uint8_t*>(lookAlike);
  packets[1].pts = packets[1].dts = AV_NOPTS_VALUE;
  for (AVPacket& packet : packets) {
    packet.size = 0;
    ASSERT_EQ(q_.Put(packet), 0);
    AVPacket out{};
    TFlushMark mark;
    ASSERT_EQ(q_.Get(out, mark, false), TTake::Packet);
    EXPECT_NE(out.buf, nullptr);
    FreePacket(&out);
  }
  EXPECT_STREQ(lookAlike, "FLUSH");  // borrowed data is never written
}

// A flush mark travels whole: the seek's number and its precise target, or
// no target for a seek to the keyframe. A take of a mark leaves the caller's
// packet record alone, and a take of a packet the caller's mark.
TEST_F(PacketQueueTest, AFlushMarkCarriesItsSerialAndDropBefore) {
  const TFlushMark marks[] = {{1, 0.0}, {7, 2.5}, {8, -1.25}, {9, kNoDropBefore}, {3, 1e6}};
  for (const TFlushMark& sent : marks) {
    SCOPED_TRACE("serial " + std::to_string(sent.Serial));
    ASSERT_EQ(q_.PutFlush(sent), 0);
    EXPECT_EQ(q_.PacketCount(), 1);
    EXPECT_EQ(q_.ByteSize(), 72);  // counted as an empty item

    AVPacket out{};
    out.stream_index = 5;
    TFlushMark got{-1, 99.0};
    ASSERT_EQ(q_.Get(out, got, false), TTake::Flush);
    EXPECT_EQ(got.Serial, sent.Serial);
    EXPECT_EQ(got.DropBefore, sent.DropBefore);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.buf, nullptr);
    EXPECT_EQ(out.stream_index, 5);
    EXPECT_EQ(q_.PacketCount(), 0);
    EXPECT_EQ(q_.ByteSize(), 0);
  }
  // A mark made without a target drops nothing.
  EXPECT_EQ(TFlushMark{}.DropBefore, kNoDropBefore);
  EXPECT_TRUE(std::isinf(kNoDropBefore) && kNoDropBefore < 0);

  PutNumbered(4, 12);
  AVPacket out{};
  TFlushMark untouched{6, 3.0};
  ASSERT_EQ(q_.Get(out, untouched, false), TTake::Packet);
  EXPECT_EQ(untouched.Serial, 6);
  EXPECT_EQ(untouched.DropBefore, 3.0);
  EXPECT_TRUE(HasPayload(out, 4, 12));
  FreePacket(&out);
}

TEST_F(PacketQueueTest, MarksAmongPacketsKeepTheirPlace) {
  PutNumbered(0, 10);
  ASSERT_EQ(q_.PutFlush(TFlushMark{1, 0.5}), 0);
  PutNumbered(1, 20);
  ASSERT_EQ(q_.PutFlush(TFlushMark{2, kNoDropBefore}), 0);
  EXPECT_EQ(q_.PacketCount(), 4);
  EXPECT_EQ(q_.ByteSize(), 10 + 20 + 4 * 72);

  GetNumbered(0, 10);
  GetFlush(1);
  GetNumbered(1, 20);
  GetFlush(2);
  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Empty);
}

TEST_F(PacketQueueTest, ReleaseWithMarksQueuedFreesOnlyThePackets) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(q_.PutFlush(TFlushMark{i + 1, kNoDropBefore}), 0);
  PutNumbered(1, 33);
  ASSERT_EQ(q_.PutFlush(TFlushMark{6, 0.0}), 0);
  EXPECT_EQ(q_.PacketCount(), 7);
  EXPECT_EQ(q_.ByteSize(), 33 + 7 * 72);
  // A free of a mark's empty packet record would be an invalid free under
  // ASan; a packet left behind shows in its leak check.
  q_.Release();
  initialised_ = false;
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
}

TEST_F(PacketQueueTest, AbortedQueueRefusesToHandOutButKeepsPackets) {
  PutNumbered(0, 100);
  PutNumbered(1, 200);
  ASSERT_EQ(q_.PutFlush(TFlushMark{1, 0.0}), 0);
  q_.Abort();
  EXPECT_TRUE(q_.Aborted());

  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Aborted);
  EXPECT_EQ(q_.Get(out, mark, true), TTake::Aborted);  // does not block either
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(q_.PacketCount(), 3);
  EXPECT_EQ(q_.ByteSize(), 100 + 200 + 3 * 72);

  // Producers may still append.
  PutNumbered(2, 50);
  EXPECT_EQ(q_.PacketCount(), 4);
  EXPECT_EQ(q_.ByteSize(), 100 + 200 + 50 + 4 * 72);

  // Clear empties it and leaves it aborted.
  q_.Clear();
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
  EXPECT_TRUE(q_.Aborted());
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Aborted);
}

TEST_F(PacketQueueTest, InitAfterReleaseMakesItUsableAgain) {
  PutNumbered(0, 10);
  q_.Abort();
  q_.Release();
  q_.Init();  // a stream of the same kind reopened
  EXPECT_FALSE(q_.Aborted());
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
  for (int i = 0; i < 100; ++i) PutNumbered(i, i % 17);
  for (int i = 0; i < 100; ++i) GetNumbered(i, i % 17);
  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Empty);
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
    EXPECT_EQ(q_.PacketCount(), nextIn - nextOut);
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
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
  AVPacket out{};
  TFlushMark mark;
  EXPECT_EQ(q_.Get(out, mark, false), TTake::Empty);
}

TEST_F(PacketQueueTest, ClearOfAWrappedRingReleasesEveryPacket) {
  for (int i = 0; i < 60; ++i) PutNumbered(i, 1000);
  for (int i = 0; i < 50; ++i) GetNumbered(i, 1000);
  for (int i = 60; i < 200; ++i) PutNumbered(i, 1000);  // wraps, then grows
  EXPECT_EQ(q_.PacketCount(), 150);
  EXPECT_EQ(q_.ByteSize(), 150 * 1072);
  q_.Clear();  // a sanitizer build's leak check sees any packet left behind
  EXPECT_EQ(q_.PacketCount(), 0);
  for (int i = 0; i < 70; ++i) PutNumbered(i, 5);
  for (int i = 0; i < 70; ++i) GetNumbered(i, 5);
}

// ------------------------------------------------------------ threaded cases

// A consumer blocked on the empty queue wakes for a packet, a flush mark
// and the abort, and takes what woke it.
TEST_F(PacketQueueTest, BlockingGetIsWokenByAPacketAFlushAndAbort) {
  enum class TWake { Packet, Flush, Abort };
  for (const TWake wake : {TWake::Packet, TWake::Flush, TWake::Abort}) {
    SCOPED_TRACE(wake == TWake::Packet ? "packet" : wake == TWake::Flush ? "flush" : "abort");
    std::atomic<bool> waiting{false}, returned{false};
    AVPacket out{};
    TFlushMark mark;
    auto consumer = std::async(std::launch::async, [&] {
      waiting.store(true);
      const TTake result = q_.Get(out, mark, true);
      returned.store(true);
      return result;
    });
    while (!waiting.load()) std::this_thread::yield();
    // Give the consumer a moment to reach the wait (not needed for correctness).
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned.load()) << "Get returned on an empty, active queue";

    switch (wake) {
      case TWake::Packet:
        PutNumbered(77, 64);
        break;
      case TWake::Flush:
        ASSERT_EQ(q_.PutFlush(TFlushMark{4, 1.5}), 0);
        break;
      case TWake::Abort:
        q_.Abort();
        break;
    }
    ASSERT_TRUE(Finished(consumer, q_)) << "Get was not woken";
    const TTake expected = wake == TWake::Packet  ? TTake::Packet
                           : wake == TWake::Flush ? TTake::Flush
                                                  : TTake::Aborted;
    EXPECT_EQ(consumer.get(), expected);
    EXPECT_EQ(q_.Aborted(), wake == TWake::Abort);
    if (wake == TWake::Packet) {
      EXPECT_TRUE(HasPayload(out, 77, 64));
      EXPECT_EQ(q_.PacketCount(), 0);
      EXPECT_EQ(q_.ByteSize(), 0);
      FreePacket(&out);
    }
    if (wake == TWake::Flush) {
      EXPECT_EQ(mark.Serial, 4);
      EXPECT_EQ(mark.DropBefore, 1.5);
    }
  }
}

TEST_F(PacketQueueTest, OneProducerOneConsumerPassTwentyThousandPackets) {
  constexpr int kPackets = 20000;
  constexpr int kMarkEvery = 997;  // flush marks interleaved, as after seeks
  auto sizeOf = [](int i) { return (i * 7919) % 1500; };

  std::atomic<bool> stopObserver{false};
  std::atomic<int> received{0};

  auto consumer = std::async(std::launch::async, [&]() -> std::string {
    int expected = 0, marks = 0;
    while (expected < kPackets) {
      AVPacket out{};
      TFlushMark mark;
      const TTake result = q_.Get(out, mark, true);
      if (result == TTake::Flush) {
        // Mark k goes right before packet k * kMarkEvery, carrying seek k.
        ++marks;
        if (expected != marks * kMarkEvery || mark.Serial != marks || mark.DropBefore != marks * 0.5)
          return "mark " + std::to_string(mark.Serial) + " before packet " + std::to_string(expected);
        continue;
      }
      if (result != TTake::Packet)
        return "Get returned " + std::to_string(static_cast<int>(result)) + " before packet " +
               std::to_string(expected);
      auto check = HasPayload(out, expected, sizeOf(expected));
      FreePacket(&out);
      if (!check) return check.message();
      received.store(++expected);
    }
    const int expectedMarks = (kPackets - 1) / kMarkEvery;
    if (marks != expectedMarks) return std::to_string(marks) + " marks, expected " + std::to_string(expectedMarks);
    return "";
  });

  // The unlocked hint reads of the other threads (the read thread's
  // throttling, the engine's end detection, the consumers' loop exit).
  auto observer = std::async(std::launch::async, [&] {
    bool sane = true;
    while (!stopObserver.load()) {
      const int bytes = q_.ByteSize();
      const int count = q_.PacketCount();
      if (bytes < 0 || count < 0 || q_.Aborted()) sane = false;
      std::this_thread::yield();
    }
    return sane;
  });

  // On every way out (an assertion returning early included): end both
  // workers before the futures' destructors wait for them.
  bool producerOk = false;
  ScopeExit endWorkers([&] {
    if (!producerOk) q_.Abort();
    stopObserver.store(true);
  });

  for (int i = 0; i < kPackets; ++i) {
    if (i > 0 && i % kMarkEvery == 0) {
      const int k = i / kMarkEvery;
      ASSERT_EQ(q_.PutFlush(TFlushMark{k, k * 0.5}), 0);
    }
    AVPacket* packet = NewPacket(i, sizeOf(i));
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(q_.Put(*packet), 0);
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
  EXPECT_EQ(q_.PacketCount(), 0);
  EXPECT_EQ(q_.ByteSize(), 0);
}

TEST_F(PacketQueueTest, AbortEndsAConsumerWhileAProducerGoesOn) {
  // The close path: Abort while both sides run; the consumer ends aborted,
  // the producer's later puts are still accepted and Release frees them.
  std::atomic<int> taken{0};
  auto consumer = std::async(std::launch::async, [&] {
    for (;;) {
      AVPacket out{};
      TFlushMark mark;
      const TTake result = q_.Get(out, mark, true);
      if (result != TTake::Packet) return result;
      FreePacket(&out);
      taken.fetch_add(1);
    }
  });
  ScopeExit endConsumer([&] { q_.Abort(); });
  for (int i = 0; i < 500; ++i) PutNumbered(i, 100);
  q_.Abort();
  for (int i = 500; i < 600; ++i) PutNumbered(i, 100);
  ASSERT_TRUE(Finished(consumer, q_)) << "consumer not ended by Abort";
  EXPECT_EQ(consumer.get(), TTake::Aborted);
  EXPECT_EQ(q_.PacketCount() + taken.load(), 600);
  EXPECT_EQ(q_.ByteSize(), q_.PacketCount() * 172);
}

}  // namespace
