// The video decoder thread and its one-picture queue on a real decoder. The
// test plays the read thread (it fills the decoder's packet queue) and the
// presenter (it shows each queued picture and frees the slot). Every picture
// carries its frame index in the fixture's top strip, read back from the
// overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/picture_queue.h"
#include "engine/playback/video_decoder.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

// Only reached when something hangs.
constexpr auto kWatchdog = 60s;

struct Shown {
  int Width = 0, Height = 0;
  double Pts = 0;
  int Index = -1;  // frame index from the picture's strip
  int Serial = 0;
  bool AfterFlush = false;
};

// The fixture's frame-index strip: 16 cells across the top band, cell i
// white when bit 15 - i of the index is set.
int StripIndex(TOverlay& overlay) {
  const TPictureView view = OverlayAsPicture(overlay);
  const int stripHeight = std::max(8, (overlay.Height / 15) & ~1);
  const int cell = overlay.Width / 16;
  const std::uint8_t* row = view.Data[0] + (stripHeight / 2) * view.Linesize[0];
  int index = 0;
  for (int i = 0; i < 16; ++i)
    if (row[i * cell + cell / 2] > 128) index |= 1 << (15 - i);
  return index;
}

class VideoDecoding : public kst::test::stream::EngineSuite {
 protected:
  void TearDown() override { Close(); }

  // Opens Fixture's video stream and hands its decoder to the video decoder
  // as the engine does. One decoding thread: each picture comes out as its
  // packet goes in, unless the stream reorders.
  void Open(const std::string& fixture) {
    AVFormatContext* ic = kst::test::stream::OpenInput(kst::test::Fixture(fixture), input_);
    ASSERT_NE(ic, nullptr) << fixture;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream_ = ic->streams[i];
    ASSERT_NE(stream_, nullptr);
    options_.DecoderThreads = 1;
    TOpenedDecoder opened = OpenDecoder(*stream_, options_);
    ASSERT_NE(opened.Codec, nullptr);
    ASSERT_TRUE(video_.Open(*stream_, std::move(opened.Codec), 0));
    EXPECT_EQ(video_.Stream(), stream_);
  }

  // Queues the video packets from the start (at most Limit), then, when it
  // reached the end, the end-of-file packet. Returns the packets queued.
  int FeedAll(int limit = -1) {
    EXPECT_GE(ff::av_seek_frame(input_.get(), stream_->index, 0, AVSEEK_FLAG_BACKWARD), 0);
    AVPacketPtr packet(ff::av_packet_alloc());
    int count = 0;
    while (count != limit && ff::av_read_frame(input_.get(), packet.get()) >= 0) {
      if (packet->stream_index == stream_->index) {
        EXPECT_EQ(video_.Queue().Put(*packet), 0);
        ++count;
      }
      ff::av_packet_unref(packet.get());
    }
    if (count != limit) {
      AVPacket end{};
      EXPECT_EQ(video_.Queue().Put(end), 0);
    }
    return count;
  }

  // As closing the video stream does: the decoder ends wherever it waits.
  void Close() {
    auto closing = std::async(std::launch::async, [this] { video_.Close(); });
    EXPECT_EQ(closing.wait_for(kWatchdog), std::future_status::ready) << "the decoder thread did not end";
  }

  // The presenter: when Take is set, shows every queued picture and frees
  // the slot, until Done holds.
  template <typename Pred>
  void Serve(Pred done, bool take = true) {
    TPictureQueue& pictures = video_.Pictures();
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "watchdog";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (take && pictures.HasQueued()) {
        const TQueuedPicture info = pictures.Queued();
        pictures.ShowQueued();
        pictures.WithShown([&](TOverlay* overlay, double pts) {
          ASSERT_NE(overlay, nullptr);
          EXPECT_EQ(pts, info.Pts);
          shown_.push_back({overlay->Width, overlay->Height, pts, StripIndex(*overlay), info.Serial, info.AfterFlush});
        });
        pictures.Free();
      }
    }
  }

  int ShownCount() const { return static_cast<int>(shown_.size()); }

  kst::test::stream::TFakeHost player_;
  TPlaybackOptions options_;
  AVInputContextPtr input_;  // outlives the decoder, which lets its stream go
  AVStream* stream_ = nullptr;
  TControl control_;
  TMasterClock clock_{control_, 0, scPerPicture, nullptr};
  PlaybackCounters counters_;
  TVideoDecoder video_{player_, options_, control_, clock_, counters_, nullptr};
  std::vector<Shown> shown_;
};

TEST_F(VideoDecoding, PicturesInOrderAndANewOverlayAtTheSizeChange) {
  // 30 fps, 320x240 until 1.5 s (frames 0..44), then 160x120.
  Open("size_change.ts");
  EXPECT_EQ(video_.FrameWidth(), 320);
  EXPECT_EQ(video_.FrameHeight(), 240);
  const int packets = FeedAll();
  ASSERT_EQ(packets, 90);
  Serve([&] { return ShownCount() == packets; });
  ASSERT_EQ(ShownCount(), packets);
  for (int i = 0; i < packets; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown_[i].Index, i);
    EXPECT_EQ(shown_[i].Width, i < 45 ? 320 : 160);
    EXPECT_EQ(shown_[i].Height, i < 45 ? 240 : 120);
    if (i > 0) {
      EXPECT_NEAR(shown_[i].Pts - shown_[i - 1].Pts, 1.0 / 30, 1e-3);
    }
  }
  int width = 0, height = 0;
  ASSERT_TRUE(video_.Pictures().PictureSize(width, height));
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  EXPECT_EQ(counters_.PicturesDecoded.load(), static_cast<std::uint64_t>(packets));
}

TEST_F(VideoDecoding, EndOfFileDrainsTheDecoderAndAFlushReArmsIt) {
  // H.264 with B-frames: the decoder holds pictures back until the drain.
  Open("video_only.mkv");
  // The end of the input also ends a seek that finds no picture.
  clock_.SetSeekPending(true);
  const int packets = FeedAll();
  ASSERT_EQ(packets, 75);
  Serve([&] { return ShownCount() == packets && !clock_.SeekPending(); });
  ASSERT_EQ(ShownCount(), packets);
  for (int i = 0; i < packets; ++i) {
    EXPECT_EQ(shown_[i].Index, i);
    EXPECT_NEAR(shown_[i].Pts, i * 0.04, 1e-9) << i;
    EXPECT_EQ(shown_[i].Serial, 0);
    EXPECT_FALSE(shown_[i].AfterFlush) << i;
  }

  // The drained decoder waits for its next packet. A picture without a time
  // stamp takes the predicted time: one frame after the last.
  AVFramePtr unstamped(ff::av_frame_alloc());
  unstamped->width = 320;
  unstamped->height = 240;
  unstamped->format = AV_PIX_FMT_YUV420P;
  ASSERT_GE(ff::av_frame_get_buffer(unstamped.get(), 0), 0);
  for (int p = 0; p < 3; ++p)
    std::memset(unstamped->data[p], 0, static_cast<std::size_t>(unstamped->linesize[p]) * (p == 0 ? 240 : 120));
  ASSERT_EQ(video_.OutputPicture(unstamped.get(), 0), 0);
  Serve([&] { return ShownCount() == packets + 1; });
  EXPECT_NEAR(shown_[packets].Pts, 3.0, 1e-9);
  shown_.clear();

  // A seek back to the start after the end: the flush mark resets the
  // drained decoder, which then decodes the whole file again, its pictures
  // tagged with the seek's number.
  const int serial = control_.NewPosition();
  EXPECT_EQ(video_.Queue().PutFlush(TFlushMark{serial, kNoDropBefore}), 0);
  EXPECT_EQ(FeedAll(), packets);
  Serve([&] { return ShownCount() == packets; });
  ASSERT_EQ(ShownCount(), packets);
  for (int i = 0; i < packets; ++i) {
    EXPECT_EQ(shown_[i].Index, i);
    EXPECT_EQ(shown_[i].Serial, serial);
    // Only the first picture's step from the one before is the seek's jump.
    EXPECT_EQ(shown_[i].AfterFlush, i == 0) << i;
  }
  // A picture stamped 0 keeps its stamp: it does not take the time predicted
  // from the picture before the seek.
  EXPECT_NEAR(shown_[0].Pts, 0.0, 1e-9);
  EXPECT_NEAR(shown_[1].Pts, 0.04, 1e-9);
}

TEST_F(VideoDecoding, ClosingWhileWaitingForAFreeSlotEndsTheThread) {
  // Two pictures without reordering: the first fills the slot, the second
  // waits for it.
  Open("size_change.ts");
  ASSERT_EQ(FeedAll(2), 2);
  Serve([&] { return video_.Pictures().HasQueued() && video_.Pictures().NextReady(); }, /*take=*/false);
  EXPECT_EQ(video_.Queue().PacketCount(), 0);
  Close();
  EXPECT_EQ(video_.Stream(), nullptr);
  EXPECT_TRUE(video_.Pictures().HasQueued()) << "the queued picture stays until the pictures are let go";
}

}  // namespace
