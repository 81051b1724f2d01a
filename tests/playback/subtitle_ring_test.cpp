// The subtitle ring on a PlaybackState: expiry by end time and by the next
// subtitle's start, emptying after a stream change, blending of the due
// subtitle once per decoded picture, and the decoder thread fed with the
// DVD subtitle packets of dvdsub.mkv (palettes converted, full ring waits,
// closing releases it). Waits are bounded only as watchdogs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "playback/stream_support.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/subtitle_blend.h"
#include "engine/playback/subtitles.h"
#include "engine/util/av_owners.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchdog = 60s;

// Polls Done until it holds; false when the watchdog ran out.
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWatchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A one-rectangle bitmap subtitle allocated the library's way, so that
// the slot can free it. PALETTE entry 0 is AYUV and covers the rectangle.
AVSubtitle MakeSubtitle(std::uint32_t startMs, std::uint32_t endMs, int x, int y, int w, int h, std::uint32_t ayuv) {
  AVSubtitle sub{};
  sub.format = 0;
  sub.start_display_time = startMs;
  sub.end_display_time = endMs;
  sub.num_rects = 1;
  sub.rects = static_cast<AVSubtitleRect**>(ff::av_mallocz(sizeof(AVSubtitleRect*)));
  AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(ff::av_mallocz(sizeof(AVSubtitleRect)));
  sub.rects[0] = rect;
  rect->x = x;
  rect->y = y;
  rect->w = w;
  rect->h = h;
  rect->nb_colors = 1;
  rect->linesize[0] = w;
  rect->data[0] = static_cast<std::uint8_t*>(ff::av_mallocz(static_cast<std::size_t>(w) * h));
  rect->data[1] = static_cast<std::uint8_t*>(ff::av_mallocz(4));
  std::memcpy(rect->data[1], &ayuv, 4);
  return sub;
}

// Queues a subtitle the way the decoder thread does.
void Enqueue(PlaybackState& state, double pts, const AVSubtitle& sub) {
  SubtitleSlot& slot = state.Subtitles.Slots[state.Subtitles.WriteIndex];
  slot.Pts = pts;
  slot.Subtitle = sub;
  state.Subtitles.WriteIndex = (state.Subtitles.WriteIndex + 1) % kSubPictureQueueSize;
  std::lock_guard lock(state.Subtitles.Mutex);
  state.Subtitles.Count.fetch_add(1);
}

bool SlotIsEmpty(const SubtitleSlot& slot) { return slot.Subtitle.num_rects == 0 && slot.Subtitle.rects == nullptr; }

class SubtitleRing : public ::testing::Test {
 protected:
  void SetUp() override { kst::test::LoadSystemLibraries(); }
  PlaybackState state;
};

TEST_F(SubtitleRing, DropsTheHeadWhenItsEndHasPassed) {
  Enqueue(state, 1.0, MakeSubtitle(0, 1000, 0, 0, 2, 2, 0xff808080u));
  Enqueue(state, 2.5, MakeSubtitle(0, 1000, 0, 0, 2, 2, 0xff808080u));
  const int first = state.Subtitles.ReadIndex;
  for (double now : {1.5, 2.0}) {  // before the end, and at it: still shown
    state.Presenter.CurrentPts = now;
    ExpireSubtitles(state);
    EXPECT_EQ(state.Subtitles.Count.load(), 2) << now;
  }
  state.Presenter.CurrentPts = 2.01;
  ExpireSubtitles(state);
  EXPECT_EQ(state.Subtitles.Count.load(), 1);
  EXPECT_EQ(state.Subtitles.ReadIndex, (first + 1) % kSubPictureQueueSize);
  EXPECT_TRUE(SlotIsEmpty(state.Subtitles.Slots[first]));
  EXPECT_EQ(state.Subtitles.Slots[state.Subtitles.ReadIndex].Pts, 2.5);
}

TEST_F(SubtitleRing, DropsTheHeadOnceTheNextIsDueEvenBeforeItsEnd) {
  Enqueue(state, 1.0, MakeSubtitle(0, 5000, 0, 0, 2, 2, 0xff808080u));
  Enqueue(state, 2.0, MakeSubtitle(500, 3000, 0, 0, 2, 2, 0xff808080u));
  state.Presenter.CurrentPts = 2.5;  // the second is due at 2.5: not yet passed
  ExpireSubtitles(state);
  EXPECT_EQ(state.Subtitles.Count.load(), 2);
  state.Presenter.CurrentPts = 2.52;
  ExpireSubtitles(state);
  EXPECT_EQ(state.Subtitles.Count.load(), 1);
  EXPECT_EQ(state.Subtitles.Slots[state.Subtitles.ReadIndex].Pts, 2.0);
}

TEST_F(SubtitleRing, DropsAtMostOnePerRefresh) {
  for (double pts : {1.0, 2.0, 3.0}) Enqueue(state, pts, MakeSubtitle(0, 100, 0, 0, 2, 2, 0xff808080u));
  state.Presenter.CurrentPts = 10.0;
  for (int expected : {2, 1, 0, 0}) {
    ExpireSubtitles(state);
    EXPECT_EQ(state.Subtitles.Count.load(), expected);
  }
}

TEST_F(SubtitleRing, StreamChangeEmptiesTheRingAtTheNextRefresh) {
  for (double pts : {1.0, 2.0, 3.0}) Enqueue(state, pts, MakeSubtitle(0, 60000, 0, 0, 2, 2, 0xff808080u));
  DropQueuedSubtitles(state);
  state.Presenter.CurrentPts = 0.0;  // nothing would expire by time
  ExpireSubtitles(state);
  EXPECT_EQ(state.Subtitles.Count.load(), 0);
  EXPECT_EQ(state.Subtitles.DropCount, 0);
  EXPECT_EQ(state.Subtitles.ReadIndex, state.Subtitles.WriteIndex);
  for (const SubtitleSlot& slot : state.Subtitles.Slots) EXPECT_TRUE(SlotIsEmpty(slot));
}

// The picture slot with a flat freshly decoded 16 x 16 picture on screen.
struct PictureFixture {
  PictureSlot slot;
  explicit PictureFixture(double pts) {
    slot.ShownPts = pts;
    slot.Shown = CreateOverlay(16, 16);
    Refill();
  }
  // A new picture written by the decoder: flat Y 100, U and V 128.
  void Refill() {
    TOverlay& o = *slot.Shown;
    const TPictureView view = OverlayAsPicture(o);
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? 16 : 8;
      for (int r = 0; r < rows; ++r) std::memset(view.Data[p] + r * view.Linesize[p], p == 0 ? 100 : 128, rows);
    }
    o.Changed = true;
  }
  int Luma(int x, int y) {
    const TPictureView view = OverlayAsPicture(*slot.Shown);
    return view.Data[0][y * view.Linesize[0] + x];
  }
  // The display's upload.
  void Upload() { slot.Shown->Changed = false; }
};

class SubtitleBlendDue : public SubtitleRing {
 protected:
  void SetUp() override {
    SubtitleRing::SetUp();
    state.Subtitles.Stream = &stream;
  }
  AVStream stream{};
};

TEST_F(SubtitleBlendDue, DrawsFromPtsPlusStartDisplayTime) {
  // White at alpha 255 over (4, 4) 8 x 4, due 500 ms after its packet.
  Enqueue(state, 1.0, MakeSubtitle(500, 2000, 4, 4, 8, 4, 0xffeb8080u));
  PictureFixture early(1.49);
  BlendDueSubtitle(HeadSubtitle(state), early.slot);
  EXPECT_EQ(early.Luma(5, 5), 100);
  PictureFixture due(1.5);
  BlendDueSubtitle(HeadSubtitle(state), due.slot);
  EXPECT_EQ(due.Luma(5, 5), 235);
  EXPECT_EQ(due.Luma(3, 5), 100);
  EXPECT_TRUE(due.slot.Shown->Changed);
}

TEST_F(SubtitleBlendDue, BlendsOncePerDecodedPictureNotPerRedraw) {
  // Half-transparent: a second blend onto the blended pixels would change them.
  Enqueue(state, 1.0, MakeSubtitle(0, 2000, 0, 0, 8, 8, 0x80eb8080u));
  PictureFixture pic(1.2);
  BlendDueSubtitle(HeadSubtitle(state), pic.slot);
  const int once = AlphaBlend(0x80, 100, 235, 0);
  ASSERT_EQ(pic.Luma(2, 2), once);
  pic.Upload();
  BlendDueSubtitle(HeadSubtitle(state), pic.slot);  // an expose redraw of the same picture
  EXPECT_EQ(pic.Luma(2, 2), once);
  pic.Refill();  // the next decoded picture gets the subtitle again
  pic.slot.ShownPts = 1.24;
  BlendDueSubtitle(HeadSubtitle(state), pic.slot);
  EXPECT_EQ(pic.Luma(2, 2), once);
}

TEST_F(SubtitleBlendDue, DrawsNothingWithoutAStreamOrAfterItChanged) {
  Enqueue(state, 1.0, MakeSubtitle(0, 2000, 0, 0, 8, 8, 0xffeb8080u));
  PictureFixture pic(1.2);
  state.Subtitles.Stream = nullptr;
  BlendDueSubtitle(HeadSubtitle(state), pic.slot);
  EXPECT_EQ(pic.Luma(2, 2), 100);
  state.Subtitles.Stream = &stream;
  DropQueuedSubtitles(state);
  BlendDueSubtitle(HeadSubtitle(state), pic.slot);
  EXPECT_EQ(pic.Luma(2, 2), 100);
}

// A 4:2:0 picture as the decoder hands it out: flat Y 100, U and V 128,
// lines padded as the decoder's are.
AVFramePtr DecodedPicture(int width, int height, AVPixelFormat format = AV_PIX_FMT_YUV420P) {
  AVFramePtr frame(ff::av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(ff::av_frame_get_buffer(frame.get(), 32), 0);
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    std::memset(frame->data[p], p == 0 ? 100 : 128, static_cast<std::size_t>(frame->linesize[p]) * rows);
  }
  return frame;
}

TEST_F(SubtitleBlendDue, AnUntouchedPictureIsBorrowedAndABlendWritesIntoACopy) {
  AVFramePtr decoded = DecodedPicture(16, 16);
  // The decoder may still predict later pictures from this memory.
  AVFramePtr decodersOwn(ff::av_frame_alloc());
  ASSERT_EQ(ff::av_frame_ref(decodersOwn.get(), decoded.get()), 0);
  PictureSlot slot;
  slot.ShownPts = 1.2;
  slot.Shown = CreateOverlay(16, 16);
  ASSERT_TRUE(BorrowPicture(*slot.Shown, *decoded));
  slot.Shown->Changed = true;
  EXPECT_EQ(slot.Shown->Pixels[0], decodersOwn->data[0]) << "borrowed, not copied";

  Enqueue(state, 2.0, MakeSubtitle(0, 2000, 4, 4, 8, 4, 0xffeb8080u));
  BlendDueSubtitle(HeadSubtitle(state), slot);  // not due yet: nothing is copied
  EXPECT_TRUE(IsBorrowed(*slot.Shown));
  slot.ShownPts = 2.1;
  BlendDueSubtitle(HeadSubtitle(state), slot);
  EXPECT_FALSE(IsBorrowed(*slot.Shown));
  const TPictureView view = OverlayAsPicture(*slot.Shown);
  EXPECT_EQ(view.Data[0][5 * view.Linesize[0] + 5], 235);
  EXPECT_EQ(view.Data[0][5 * view.Linesize[0] + 3], 100) << "the picture around the subtitle was copied";
  EXPECT_EQ(view.Data[1][7 * view.Linesize[1] + 7], 128);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(decodersOwn->data[0][y * decodersOwn->linesize[0] + x], 100)
          << "the decoder's picture was written at " << x << "," << y;
}

TEST_F(SubtitleBlendDue, APictureNothingElseHoldsIsBlendedWhereItIs) {
  AVFramePtr decoded = DecodedPicture(16, 16);
  std::uint8_t* decodedPixels = decoded->data[0];
  PictureSlot slot;
  slot.ShownPts = 2.1;
  slot.Shown = CreateOverlay(16, 16);
  ASSERT_TRUE(BorrowPicture(*slot.Shown, *decoded));  // the only reference
  slot.Shown->Changed = true;
  Enqueue(state, 2.0, MakeSubtitle(0, 2000, 4, 4, 8, 4, 0xffeb8080u));
  BlendDueSubtitle(HeadSubtitle(state), slot);
  EXPECT_TRUE(IsBorrowed(*slot.Shown)) << "not copied";
  EXPECT_EQ(slot.Shown->Pixels[0], decodedPixels);
  const TPictureView view = OverlayAsPicture(*slot.Shown);
  EXPECT_EQ(view.Data[0][5 * view.Linesize[0] + 5], 235);
}

TEST(OverlayBorrow, TakesOnlyAPictureThatCanBeShownAsItIs) {
  kst::test::LoadSystemLibraries();
  struct Case {
    const char* what;
    int width, height;
    AVPixelFormat format;
    bool flip;
    bool borrowed;
  };
  const Case cases[] = {
      {"4:2:0 of the overlay's size", 16, 16, AV_PIX_FMT_YUV420P, false, true},
      {"another size", 32, 16, AV_PIX_FMT_YUV420P, false, false},
      {"another format", 16, 16, AV_PIX_FMT_YUV422P, false, false},
      {"lines stored upwards", 16, 16, AV_PIX_FMT_YUV420P, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AVFramePtr frame = DecodedPicture(c.width, c.height, c.format);
    if (c.flip) {
      frame->data[0] += frame->linesize[0] * (c.height - 1);
      frame->linesize[0] = -frame->linesize[0];
    }
    std::unique_ptr<TOverlay> overlay = CreateOverlay(16, 16);
    std::uint8_t* own = overlay->Pixels[0];
    EXPECT_EQ(BorrowPicture(*overlay, *frame), c.borrowed);
    EXPECT_EQ(IsBorrowed(*overlay), c.borrowed);
    EXPECT_EQ(frame->buf[0] == nullptr, c.borrowed) << "the reference moves in only when borrowed";
    UseOwnPixels(*overlay);
    EXPECT_FALSE(IsBorrowed(*overlay));
    EXPECT_EQ(overlay->Pixels[0], own);
  }
}

// ---- The decoder thread on real DVD subtitle packets

class SubtitleThread : public ::testing::Test {
 protected:
  void SetUp() override {
    kst::test::LoadSystemLibraries();
    if (HasFatalFailure()) return;
    state.Host = &host;
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(ff::avformat_open_input(&raw, kst::test::Fixture("dvdsub.mkv").c_str(), nullptr, nullptr), 0);
    input.reset(raw);
    ASSERT_GE(ff::avformat_find_stream_info(raw, nullptr), 0);
    for (unsigned i = 0; i < raw->nb_streams; ++i)
      if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) stream = raw->streams[i];
    ASSERT_NE(stream, nullptr);
    const AVCodec* decoder = ff::avcodec_find_decoder(stream->codecpar->codec_id);
    ASSERT_NE(decoder, nullptr);
    state.Subtitles.Codec.reset(ff::avcodec_alloc_context3(decoder));
    ASSERT_GE(ff::avcodec_parameters_to_context(state.Subtitles.Codec.get(), stream->codecpar), 0);
    state.Subtitles.Codec->pkt_timebase = stream->time_base;
    ASSERT_GE(ff::avcodec_open2(state.Subtitles.Codec.get(), decoder, nullptr), 0);
    state.Subtitles.Stream = stream;
    AVPacketPtr packet(ff::av_packet_alloc());
    while (ff::av_read_frame(raw, packet.get()) >= 0) {
      if (packet->stream_index == stream->index) {
        packets.push_back(std::move(packet));
        packet.reset(ff::av_packet_alloc());
      } else {
        ff::av_packet_unref(packet.get());
      }
    }
    ASSERT_EQ(packets.size(), 2u) << "the red and the white subtitle";
    Init(state.Subtitles.Queue);
  }
  void TearDown() override {
    Close();
    Destroy(state.Subtitles.Queue);
  }
  // Queues a copy of subtitle packet I (0 red, 1 white) shifted by SHIFT ticks.
  void Put(int i, std::int64_t shift) {
    AVPacket copy{};
    ASSERT_GE(ff::av_packet_ref(&copy, packets[i].get()), 0);
    copy.pts += shift;
    copy.dts += shift;
    ASSERT_EQ(kst::Put(state.Subtitles.Queue, copy, state.FlushPacket), 0);
  }
  void PutFlush() {
    // The marker itself, as the read thread puts it: a copy would be given
    // a buffer of its own and be taken for a packet.
    ASSERT_EQ(kst::Put(state.Subtitles.Queue, state.FlushPacket, state.FlushPacket), 0);
  }
  void Start() { ASSERT_TRUE(StartSubtitleDecoder(state)); }
  // As closing the subtitle stream does.
  void Close() { StopSubtitleDecoder(state); }
  // Seconds of the packet's own time stamp.
  double Seconds(int i, std::int64_t shift) const {
    return (packets[i]->pts + shift) * stream->time_base.num / static_cast<double>(stream->time_base.den);
  }

  kst::test::stream::TFakeHost host;
  PlaybackState state;
  AVInputContextPtr input;
  AVStream* stream = nullptr;
  std::vector<AVPacketPtr> packets;
};

TEST_F(SubtitleThread, QueuesDecodedSubtitlesWithYuvPalettes) {
  Put(0, 0);
  PutFlush();
  Put(1, 0);
  Start();
  ASSERT_TRUE(WaitFor([&] { return state.Subtitles.Count.load() == 2; }));
  const SubtitleSlot& red = state.Subtitles.Slots[0];
  const SubtitleSlot& white = state.Subtitles.Slots[1];
  EXPECT_DOUBLE_EQ(red.Pts, Seconds(0, 0));
  EXPECT_NEAR(red.Pts, 1.0, 0.001);
  EXPECT_NEAR(white.Pts, 2.5, 0.001);
  ASSERT_EQ(red.Subtitle.num_rects, 1u);
  const AVSubtitleRect& rect = *red.Subtitle.rects[0];
  EXPECT_EQ(rect.x, 60);
  EXPECT_EQ(rect.y, 180);
  EXPECT_EQ(rect.w, 200);
  EXPECT_EQ(rect.h, 40);
  // The block's pixels name an opaque palette entry now in YUV: red's.
  std::uint32_t entry;
  std::memcpy(&entry, rect.data[1] + 4 * rect.data[0][(rect.h / 2) * rect.linesize[0] + rect.w / 2], 4);
  EXPECT_EQ(entry >> 24, 0xffu);
  EXPECT_EQ(entry & 0xffffffu, static_cast<std::uint32_t>(RgbToY(255, 0, 0) << 16 | RgbToU(255, 0, 0) << 8 |
                                                          RgbToV(255, 0, 0)));
  EXPECT_NEAR(red.Subtitle.end_display_time / 1000.0, 1.0, 0.003);
}

TEST_F(SubtitleThread, FullRingWaitsForARefreshAndClosingReleasesIt) {
  const std::int64_t period = 4 * stream->time_base.den / stream->time_base.num;  // 4 s in ticks
  for (int k = 0; k < 3; ++k) {  // six subtitles: red, white, red, white, ...
    Put(0, k * period);
    Put(1, k * period);
  }
  Start();
  // Four decoded, the fifth taken and held while the ring is full.
  ASSERT_TRUE(WaitFor([&] { return state.Subtitles.Count.load() == 4 && state.Subtitles.Queue.PacketCount.load() == 1; }));
  std::this_thread::sleep_for(50ms);  // a decoder that did not wait would overwrite the head now
  EXPECT_EQ(state.Subtitles.Count.load(), 4);
  EXPECT_EQ(state.Subtitles.Slots[state.Subtitles.ReadIndex].Pts, Seconds(0, 0));

  state.Presenter.CurrentPts = Seconds(1, 0) + 0.01;  // the second is due: the first goes
  ExpireSubtitles(state);
  ASSERT_TRUE(WaitFor([&] { return state.Subtitles.Count.load() == 4 && state.Subtitles.Queue.PacketCount.load() == 0; }));
  // Oldest first: white 0, red 1, white 1, red 2.
  const double expected[] = {Seconds(1, 0), Seconds(0, period), Seconds(1, period), Seconds(0, 2 * period)};
  for (int i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(state.Subtitles.Slots[(state.Subtitles.ReadIndex + i) % kSubPictureQueueSize].Pts, expected[i]) << i;

  Close();  // wakes the thread that waits with the last packet
  ExpireSubtitles(state);
  EXPECT_EQ(state.Subtitles.Count.load(), 0);
  EXPECT_EQ(state.Subtitles.DropCount, 0);
}

// A backward seek with 0, 1, 2 or 4 subtitles queued (4: the ring is full
// and the decoder holds a fifth): the queued ones lie ahead of the new
// position and would never expire by time. The seek empties the ring, the
// decoder goes on past the flush marker, and the subtitle due at the new
// position is queued.
TEST_F(SubtitleThread, ABackwardSeekEmptiesTheRingWhateverItHolds) {
  const std::int64_t ahead = 20 * stream->time_base.den / stream->time_base.num;  // 20 s in ticks
  Start();
  for (const int queued : {0, 1, 2, 4}) {
    SCOPED_TRACE(std::to_string(queued) + " queued");
    for (int k = 0; k < queued + (queued == 4 ? 1 : 0); ++k) Put(k % 2, ahead * (k + 1));
    ASSERT_TRUE(WaitFor([&] { return state.Subtitles.Count.load() == queued; }));
    // The seek as the read thread makes it: the queue flushed, the ring
    // dropped, the marker queued, then the packets of the new position.
    Flush(state.Subtitles.Queue);
    DropQueuedSubtitles(state);
    PutFlush();
    Put(0, 0);
    // The presenter at the new position (before the red subtitle's end).
    state.Presenter.CurrentPts = Seconds(0, 0) + 0.1;
    ASSERT_TRUE(WaitFor([&] {
      ExpireSubtitles(state);
      return state.Subtitles.Count.load() == 1 && state.Subtitles.Queue.PacketCount.load() == 0 &&
             state.Subtitles.Slots[state.Subtitles.ReadIndex].Pts == Seconds(0, 0);
    }));
    // Ready for the next round: the red one goes.
    DropQueuedSubtitles(state);
    ExpireSubtitles(state);
    ASSERT_EQ(state.Subtitles.Count.load(), 0);
  }
}

}  // namespace
