// The subtitle ring: expiry by end time and by the next subtitle's start,
// emptying after a stream change, blending of the due subtitle once per
// decoded picture (shifted by the subtitle delay), and the decoder thread
// fed with the DVD subtitle packets of dvdsub.mkv (palettes converted, full
// ring waits, closing releases it). Waits are bounded only as watchdogs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/overlay.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/subtitle_blend.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/subtitle_output.h"
#include "engine/playback/subtitle_ring.h"
#include "engine/util/av_owners.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::stream::MakeSubtitle;
using namespace std::chrono_literals;

namespace subtitle_ring_tests {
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

// Queues a subtitle the way the decoder thread does; the slot it went into.
const TSubtitleSlot* Enqueue(TSubtitleRing& ring, double pts, const AVSubtitle& sub) {
  TSubtitleSlot* slot = ring.WaitForRoom();
  slot->Pts = pts;
  slot->Subtitle = sub;
  ring.Publish();
  return slot;
}

bool SlotIsEmpty(const TSubtitleSlot& slot) { return slot.Subtitle.num_rects == 0 && slot.Subtitle.rects == nullptr; }

class SubtitleRing : public ::testing::Test {
 protected:
  void SetUp() override { kst::test::LoadSystemLibraries(); }
  TSubtitleRing ring;
};

TEST_F(SubtitleRing, DropsTheHeadWhenItsEndHasPassed) {
  const TSubtitleSlot* first = Enqueue(ring, 1.0, MakeSubtitle(0, 1000, 0, 0, 2, 2, 0xff808080u));
  Enqueue(ring, 2.5, MakeSubtitle(0, 1000, 0, 0, 2, 2, 0xff808080u));
  ASSERT_EQ(ring.Head(), first);
  for (double now : {1.5, 2.0}) {  // before the end, and at it: still shown
    ring.Expire(now);
    EXPECT_EQ(ring.Count(), 2) << now;
    EXPECT_EQ(ring.Head(), first) << now;
  }
  ring.Expire(2.01);
  EXPECT_EQ(ring.Count(), 1);
  EXPECT_TRUE(SlotIsEmpty(*first));
  ASSERT_NE(ring.Head(), nullptr);
  EXPECT_NE(ring.Head(), first);
  EXPECT_EQ(ring.Head()->Pts, 2.5);
}

TEST_F(SubtitleRing, DropsTheHeadOnceTheNextIsDueEvenBeforeItsEnd) {
  Enqueue(ring, 1.0, MakeSubtitle(0, 5000, 0, 0, 2, 2, 0xff808080u));
  Enqueue(ring, 2.0, MakeSubtitle(500, 3000, 0, 0, 2, 2, 0xff808080u));
  ring.Expire(2.5);  // the second is due at 2.5: not yet passed
  EXPECT_EQ(ring.Count(), 2);
  ring.Expire(2.52);
  EXPECT_EQ(ring.Count(), 1);
  ASSERT_NE(ring.Head(), nullptr);
  EXPECT_EQ(ring.Head()->Pts, 2.0);
}

TEST_F(SubtitleRing, DropsAtMostOnePerRefreshOldestFirst) {
  for (double pts : {1.0, 2.0, 3.0}) Enqueue(ring, pts, MakeSubtitle(0, 100, 0, 0, 2, 2, 0xff808080u));
  struct Step {
    int count;
    double headPts;  // 0: none left
  };
  for (const Step step : {Step{2, 2.0}, Step{1, 3.0}, Step{0, 0}, Step{0, 0}}) {
    ring.Expire(10.0);
    EXPECT_EQ(ring.Count(), step.count);
    const TSubtitleSlot* head = ring.Head();
    EXPECT_EQ(head ? head->Pts : 0, step.headPts);
  }
}

TEST_F(SubtitleRing, StreamChangeEmptiesTheRingAtTheNextRefreshAndKeepsWhatComesAfter) {
  std::vector<const TSubtitleSlot*> old;
  for (double pts : {1.0, 2.0, 3.0}) old.push_back(Enqueue(ring, pts, MakeSubtitle(0, 60000, 0, 0, 2, 2, 0xff808080u)));
  ring.DropQueued();
  EXPECT_EQ(ring.Head(), nullptr) << "dropped subtitles are not drawn while they wait for the refresh";
  // The new stream's first subtitle, decoded before the refresh, stays.
  const TSubtitleSlot* next = Enqueue(ring, 0.5, MakeSubtitle(0, 60000, 0, 0, 2, 2, 0xff808080u));
  ring.Expire(0.0);  // nothing would expire by time
  EXPECT_EQ(ring.Count(), 1);
  for (const TSubtitleSlot* slot : old) EXPECT_TRUE(SlotIsEmpty(*slot));
  EXPECT_EQ(ring.Head(), next);
  ring.Expire(0.0);  // the drop is done with: the next refresh keeps it
  EXPECT_EQ(ring.Count(), 1);
  EXPECT_EQ(ring.Head(), next);
}

// A freshly decoded flat 16 x 16 picture on screen at Pts.
struct PictureFixture {
  std::unique_ptr<TOverlay> overlay;
  double pts;
  explicit PictureFixture(double pictureSeconds) : overlay(CreateOverlay(16, 16)), pts(pictureSeconds) { Refill(); }
  // A new picture written by the decoder: flat Y 100, U and V 128.
  void Refill() {
    TOverlay& o = *overlay;
    const TPictureView view = OverlayAsPicture(o);
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? 16 : 8;
      for (int r = 0; r < rows; ++r) std::memset(view.Data[p] + r * view.Linesize[p], p == 0 ? 100 : 128, rows);
    }
    o.Changed = true;
  }
  int Luma(int x, int y) {
    const TPictureView view = OverlayAsPicture(*overlay);
    return view.Data[0][y * view.Linesize[0] + x];
  }
  // The display's upload.
  void Upload() { overlay->Changed = false; }
};

// What the presenter does at each drawing: the ring's head blended into the
// picture on screen.
class SubtitleBlendDue : public ::testing::Test {
 protected:
  void SetUp() override { kst::test::LoadSystemLibraries(); }
  void Blend(PictureFixture& pic) { output.Blend(*pic.overlay, pic.pts, output.Ring.Head()); }
  void Blend(TOverlay& overlay, double pts) { output.Blend(overlay, pts, output.Ring.Head()); }
  TSubtitleOutput output;
};

TEST_F(SubtitleBlendDue, DrawsFromPtsPlusStartDisplayTime) {
  // White at alpha 255 over (4, 4) 8 x 4, due 500 ms after its packet.
  Enqueue(output.Ring, 1.0, MakeSubtitle(500, 2000, 4, 4, 8, 4, 0xffeb8080u));
  PictureFixture early(1.49);
  Blend(early);
  EXPECT_EQ(early.Luma(5, 5), 100);
  PictureFixture due(1.5);
  Blend(due);
  EXPECT_EQ(due.Luma(5, 5), 235);
  EXPECT_EQ(due.Luma(3, 5), 100);
  EXPECT_TRUE(due.overlay->Changed);
}

TEST_F(SubtitleBlendDue, BlendsOncePerDecodedPictureNotPerRedraw) {
  // Half-transparent: a second blend onto the blended pixels would change them.
  Enqueue(output.Ring, 1.0, MakeSubtitle(0, 2000, 0, 0, 8, 8, 0x80eb8080u));
  PictureFixture pic(1.2);
  Blend(pic);
  const int once = AlphaBlend(0x80, 100, 235, 0);
  ASSERT_EQ(pic.Luma(2, 2), once);
  pic.Upload();
  Blend(pic);  // an expose redraw of the same picture
  EXPECT_EQ(pic.Luma(2, 2), once);
  pic.Refill();  // the next decoded picture gets the subtitle again
  pic.pts = 1.24;
  Blend(pic);
  EXPECT_EQ(pic.Luma(2, 2), once);
}

TEST_F(SubtitleBlendDue, DrawsNothingAfterTheQueuedOnesWereDropped) {
  Enqueue(output.Ring, 1.0, MakeSubtitle(0, 2000, 0, 0, 8, 8, 0xffeb8080u));
  PictureFixture pic(1.2);
  output.Ring.DropQueued();
  Blend(pic);
  EXPECT_EQ(pic.Luma(2, 2), 100);
}

// A delay shows every subtitle later (negative: earlier), for drawing and
// for expiry alike: on the subtitles' time line the picture stands earlier.
TEST_F(SubtitleBlendDue, TheDelayShiftsWhenASubtitleIsShownAndWhenItGoes) {
  struct Case {
    int delayMs;
    double picture;
    bool shown;  // after the refresh at this picture time
  };
  // Due from 1.0 to 2.0 on the subtitles' time line.
  const Case cases[] = {
      {0, 0.9, false},    {0, 1.1, true},     {0, 1.99, true},    {0, 2.01, false},
      {500, 1.4, false},  {500, 1.6, true},   {500, 2.4, true},   {500, 2.51, false},
      {-500, 0.4, false}, {-500, 0.6, true},  {-500, 1.51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delayMs << " ms at " << c.picture);
    Enqueue(output.Ring, 1.0, MakeSubtitle(0, 1000, 0, 0, 8, 8, 0xffeb8080u));
    output.SetDelayMs(c.delayMs);
    PictureFixture pic(c.picture);
    // As the presenter refreshes: expiry, then the head blended.
    output.Expire(c.picture);
    Blend(pic);
    EXPECT_EQ(pic.Luma(2, 2), c.shown ? 235 : 100);
    output.Ring.DropQueued();  // ready for the next case
    output.Ring.Expire(0);
    ASSERT_EQ(output.Ring.Count(), 0);
  }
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
  std::unique_ptr<TOverlay> shown = CreateOverlay(16, 16);
  ASSERT_TRUE(BorrowPicture(*shown, *decoded));
  shown->Changed = true;
  EXPECT_EQ(shown->Pixels[0], decodersOwn->data[0]) << "borrowed, not copied";

  Enqueue(output.Ring, 2.0, MakeSubtitle(0, 2000, 4, 4, 8, 4, 0xffeb8080u));
  Blend(*shown, 1.2);  // not due yet: nothing is copied
  EXPECT_TRUE(IsBorrowed(*shown));
  Blend(*shown, 2.1);
  EXPECT_FALSE(IsBorrowed(*shown));
  const TPictureView view = OverlayAsPicture(*shown);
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
  std::unique_ptr<TOverlay> shown = CreateOverlay(16, 16);
  ASSERT_TRUE(BorrowPicture(*shown, *decoded));  // the only reference
  shown->Changed = true;
  Enqueue(output.Ring, 2.0, MakeSubtitle(0, 2000, 4, 4, 8, 4, 0xffeb8080u));
  Blend(*shown, 2.1);
  EXPECT_TRUE(IsBorrowed(*shown)) << "not copied";
  EXPECT_EQ(shown->Pixels[0], decodedPixels);
  const TPictureView view = OverlayAsPicture(*shown);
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
    const std::string file = kst::test::Fixture("dvdsub.mkv");
    AVFormatContext* ic = kst::test::stream::OpenInput(file, input);
    ASSERT_NE(ic, nullptr);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) stream = ic->streams[i];
    ASSERT_NE(stream, nullptr);
    packets = kst::test::stream::ReadStreamPackets(file, stream->index, 100);
    ASSERT_EQ(packets.size(), 2u) << "the red and the white subtitle";
    decoder = std::make_unique<TSubtitleDecoder>(host, options, control);
  }
  void TearDown() override { decoder.reset(); }  // before the stream goes
  // Opens the stream's decoder and starts the thread, as opening the stream does.
  void Start() {
    TOpenedDecoder opened = OpenDecoder(*stream, options);
    ASSERT_TRUE(opened.Codec);
    ASSERT_TRUE(decoder->Open(*stream, std::move(opened.Codec)));
    EXPECT_TRUE(decoder->Output().Decoding());
  }
  // Queues a copy of subtitle packet I (0 red, 1 white) shifted by SHIFT ticks.
  void Put(int i, std::int64_t shift) {
    AVPacket copy{};
    ASSERT_GE(ff::av_packet_ref(&copy, packets[static_cast<std::size_t>(i)].get()), 0);
    copy.pts += shift;
    copy.dts += shift;
    ASSERT_EQ(decoder->Queue().Put(copy), 0);
  }
  // A seek's mark, as the read thread queues it.
  void PutFlush() { ASSERT_EQ(decoder->Queue().PutFlush(TFlushMark{control.NewPosition(), kNoDropBefore}), 0); }
  // As closing the subtitle stream does.
  void Close() {
    decoder->Close();
    EXPECT_FALSE(decoder->Output().Decoding());
  }
  // Seconds of the packet's own time stamp.
  double Seconds(int i, std::int64_t shift) const {
    return (packets[static_cast<std::size_t>(i)]->pts + shift) * stream->time_base.num /
           static_cast<double>(stream->time_base.den);
  }
  TSubtitleRing& Ring() { return decoder->Output().Ring; }
  // The Pts of the subtitle at the head; -1 when none is to be drawn.
  double HeadPts() {
    const TSubtitleSlot* head = Ring().Head();
    return head ? head->Pts : -1;
  }

  kst::test::stream::TFakeHost host;
  TPlaybackOptions options;
  TControl control;
  AVInputContextPtr input;
  AVStream* stream = nullptr;
  std::vector<AVPacketPtr> packets;
  std::unique_ptr<TSubtitleDecoder> decoder;
};

TEST_F(SubtitleThread, QueuesDecodedSubtitlesWithYuvPalettesAndDropsThemAtAFlush) {
  Start();
  Put(0, 0);
  ASSERT_TRUE(WaitFor([&] { return Ring().Count() == 1; }));
  const TSubtitleSlot* red = Ring().Head();
  ASSERT_NE(red, nullptr);
  EXPECT_DOUBLE_EQ(red->Pts, Seconds(0, 0));
  EXPECT_NEAR(red->Pts, 1.0, 0.001);
  ASSERT_EQ(red->Subtitle.num_rects, 1u);
  const AVSubtitleRect& rect = *red->Subtitle.rects[0];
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
  EXPECT_NEAR(red->Subtitle.end_display_time / 1000.0, 1.0, 0.003);

  // What was decoded before a seek's mark belongs to the old position: it
  // is not drawn, and the next refresh empties it; what follows the mark stays.
  PutFlush();
  Put(1, 0);
  ASSERT_TRUE(WaitFor([&] { return Ring().Count() == 2; }));
  EXPECT_EQ(Ring().Head(), nullptr);
  Ring().Expire(0);
  EXPECT_EQ(Ring().Count(), 1);
  EXPECT_NEAR(HeadPts(), 2.5, 0.001);
}

TEST_F(SubtitleThread, FullRingWaitsForARefreshAndClosingReleasesIt) {
  const std::int64_t period = 4 * stream->time_base.den / stream->time_base.num;  // 4 s in ticks
  Start();
  for (int k = 0; k < 3; ++k) {  // six subtitles: red, white, red, white, ...
    Put(0, k * period);
    Put(1, k * period);
  }
  // Four decoded, the fifth taken and held while the ring is full.
  ASSERT_TRUE(WaitFor([&] { return Ring().Count() == 4 && decoder->Queue().PacketCount() == 1; }));
  std::this_thread::sleep_for(50ms);  // a decoder that did not wait would overwrite the head now
  EXPECT_EQ(Ring().Count(), 4);
  EXPECT_EQ(HeadPts(), Seconds(0, 0));

  Ring().Expire(Seconds(1, 0) + 0.01);  // the second is due: the first goes
  ASSERT_TRUE(WaitFor([&] { return Ring().Count() == 4 && decoder->Queue().PacketCount() == 0; }));
  // Oldest first: white 0, red 1, white 1, red 2, and the one held last, white 2.
  const double expected[] = {Seconds(1, 0), Seconds(0, period), Seconds(1, period), Seconds(0, 2 * period),
                             Seconds(1, 2 * period)};
  for (const double pts : expected) {
    ASSERT_TRUE(WaitFor([&] { return Ring().Count() > 0; }));
    EXPECT_DOUBLE_EQ(HeadPts(), pts);
    Ring().Expire(Ring().Head()->EndSeconds() + 0.001);
  }
  EXPECT_EQ(Ring().Count(), 0);

  // Full again, with a fifth held: closing wakes the thread that waits with it.
  for (int k = 3; k < 6; ++k) {
    Put(0, k * period);
    if (k < 5) Put(1, k * period);
  }
  ASSERT_TRUE(WaitFor([&] { return Ring().Count() == 4 && decoder->Queue().PacketCount() == 0; }));
  Close();
  EXPECT_EQ(Ring().Head(), nullptr) << "the closed stream's subtitles are not drawn";
  Ring().Expire(0);
  EXPECT_EQ(Ring().Count(), 0);
}

// A backward seek with 0, 1, 2 or 4 subtitles queued (4: the ring is full
// and the decoder holds a fifth): the queued ones lie ahead of the new
// position and would never expire by time. The seek empties the ring, the
// decoder goes on past the flush mark, and the subtitle due at the new
// position is queued.
TEST_F(SubtitleThread, ABackwardSeekEmptiesTheRingWhateverItHolds) {
  const std::int64_t ahead = 20 * stream->time_base.den / stream->time_base.num;  // 20 s in ticks
  Start();
  for (const int queued : {0, 1, 2, 4}) {
    SCOPED_TRACE(std::to_string(queued) + " queued");
    for (int k = 0; k < queued + (queued == 4 ? 1 : 0); ++k) Put(k % 2, ahead * (k + 1));
    ASSERT_TRUE(WaitFor([&] { return Ring().Count() == queued && decoder->Queue().PacketCount() == 0; }));
    // The seek as the read thread makes it: the queue emptied, the mark
    // queued, the ring dropped, then the packets of the new position.
    decoder->Queue().Clear();
    PutFlush();
    Ring().DropQueued();
    Put(0, 0);
    // The presenter at the new position (before the red subtitle's end).
    const double now = Seconds(0, 0) + 0.1;
    ASSERT_TRUE(WaitFor([&] {
      Ring().Expire(now);
      return Ring().Count() == 1 && decoder->Queue().PacketCount() == 0 && HeadPts() == Seconds(0, 0);
    }));
    // Ready for the next round: the red one goes.
    Ring().DropQueued();
    Ring().Expire(now);
    ASSERT_EQ(Ring().Count(), 0);
  }
}

}  // namespace

}  // namespace subtitle_ring_tests
