// The video decoder thread and the one-picture queue on a real decoder. The
// test plays the read thread (it fills VideoQueue) and the play thread (it
// takes each queued picture as VideoRefresh does). Every picture carries its frame index in the
// fixture's top strip, read back from the overlay.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_state.h"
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

class VideoDecoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kst::test::LoadSystemLibraries();
    sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(sdl::SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << sdl::SDL_GetError();
  }
  static void TearDownTestSuite() { sdl::SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  void SetUp() override {
    state_.Host = &player_;
    Init(state_.Video.Queue);
    sdl::SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  void TearDown() override {
    Close();
    Destroy(state_.Video.Queue);
    sdl::SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  // Opens Fixture's video stream and its decoder as the stream component does.
  void Open(const std::string& fixture) {
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(ff::avformat_open_input(&raw, kst::test::Fixture(fixture).c_str(), nullptr, nullptr), 0) << fixture;
    input_.reset(raw);
    ASSERT_GE(ff::avformat_find_stream_info(raw, nullptr), 0);
    for (unsigned i = 0; i < raw->nb_streams; ++i)
      if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream_ = raw->streams[i];
    ASSERT_NE(stream_, nullptr);
    const AVCodec* decoder = ff::avcodec_find_decoder(stream_->codecpar->codec_id);
    ASSERT_NE(decoder, nullptr);
    AVCodecContextPtr codec(ff::avcodec_alloc_context3(decoder));
    ASSERT_NE(codec, nullptr);
    ASSERT_GE(ff::avcodec_parameters_to_context(codec.get(), stream_->codecpar), 0);
    codec->pkt_timebase = stream_->time_base;
    AVDictionaryOwner options;
    options.Set("threads", "1");
    ASSERT_EQ(ff::avcodec_open2(codec.get(), decoder, options.Get()), 0);
    state_.Video.Codec = std::move(codec);
    state_.Video.Stream = stream_;
  }

  // Queues the video packets from the start (at most Limit), then, when it
  // reached the end, the end-of-file packet. Returns the packets queued.
  int FeedAll(int limit = -1) {
    EXPECT_GE(ff::av_seek_frame(input_.get(), stream_->index, 0, AVSEEK_FLAG_BACKWARD), 0);
    AVPacketPtr packet(ff::av_packet_alloc());
    int count = 0;
    while (count != limit && ff::av_read_frame(input_.get(), packet.get()) >= 0) {
      if (packet->stream_index == stream_->index) {
        EXPECT_EQ(Put(state_.Video.Queue, *packet, state_.FlushPacket), 0);
        ++count;
      }
      ff::av_packet_unref(packet.get());
    }
    if (count != limit) {
      AVPacket end{};
      EXPECT_EQ(Put(state_.Video.Queue, end, state_.FlushPacket), 0);
    }
    return count;
  }

  void Start() { ASSERT_TRUE(StartVideoDecoder(state_)); }

  // As closing the video stream does: the decoder ends wherever it waits.
  void Close() {
    auto closing = std::async(std::launch::async, [this] { StopVideoDecoder(state_); });
    EXPECT_EQ(closing.wait_for(kWatchdog), std::future_status::ready) << "the decoder thread did not end";
  }

  // The play thread: when Take is set, takes every
  // queued picture, until Done holds.
  template <typename Pred>
  void Serve(Pred done, bool take = true) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "watchdog";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (take && state_.Video.PictureCount.load() == 1) {
        PictureSlot& slot = state_.Video.Pictures[state_.Video.PictureReadIndex];
        ASSERT_NE(slot.Overlay, nullptr);
        shown_.push_back({slot.Overlay->Width, slot.Overlay->Height, slot.Pts, StripIndex(*slot.Overlay)});
        state_.Video.PictureReadIndex = (state_.Video.PictureReadIndex + 1) % kPictureQueueSize;
        std::lock_guard lock(state_.Video.PictureMutex);
        state_.Video.PictureCount.fetch_sub(1);
        state_.Video.PictureCond.notify_all();
      }
    }
  }

  kst::test::stream::TFakeHost player_;
  PlaybackState state_;
  AVInputContextPtr input_;
  AVStream* stream_ = nullptr;
  std::vector<Shown> shown_;
};

TEST_F(VideoDecoding, PicturesInOrderAndANewOverlayAtTheSizeChange) {
  // 30 fps, 320x240 until 1.5 s (frames 0..44), then 160x120.
  Open("size_change.ts");
  const int packets = FeedAll();
  ASSERT_EQ(packets, 90);
  Start();
  Serve([&] { return static_cast<int>(shown_.size()) == packets; });
  ASSERT_EQ(static_cast<int>(shown_.size()), packets);
  for (int i = 0; i < packets; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown_[i].Index, i);
    EXPECT_EQ(shown_[i].Width, i < 45 ? 320 : 160);
    EXPECT_EQ(shown_[i].Height, i < 45 ? 240 : 120);
    if (i > 0) {
      EXPECT_NEAR(shown_[i].Pts - shown_[i - 1].Pts, 1.0 / 30, 1e-3);
    }
  }
  ASSERT_NE(state_.Video.Pictures[0].Overlay, nullptr);
  EXPECT_EQ(state_.Video.Pictures[0].Overlay->Width, 160);
  EXPECT_EQ(state_.Video.Pictures[0].Overlay->Height, 120);
}

TEST_F(VideoDecoding, EndOfFileDrainsTheDecoderAndAFlushReArmsIt) {
  // H.264 with B-frames: the decoder holds pictures back until the drain.
  Open("video_only.mkv");
  const int packets = FeedAll();
  ASSERT_EQ(packets, 75);
  Start();
  Serve([&] { return static_cast<int>(shown_.size()) == packets; });
  ASSERT_EQ(static_cast<int>(shown_.size()), packets);
  for (int i = 0; i < packets; ++i) {
    EXPECT_EQ(shown_[i].Index, i);
    EXPECT_NEAR(shown_[i].Pts, i * 0.04, 1e-9) << i;
  }
  EXPECT_NEAR(state_.Video.Clock, 3.0, 1e-9);  // the next picture's predicted time

  // A seek back to the start after the end: the flush marker resets the
  // drained decoder, which then decodes the whole file again.
  EXPECT_EQ(Put(state_.Video.Queue, state_.FlushPacket, state_.FlushPacket), 0);
  EXPECT_EQ(FeedAll(), packets);
  Serve([&] { return static_cast<int>(shown_.size()) == 2 * packets; });
  ASSERT_EQ(static_cast<int>(shown_.size()), 2 * packets);
  for (int i = 0; i < packets; ++i) EXPECT_EQ(shown_[packets + i].Index, i);
  // A picture stamped 0 keeps its stamp: it does not take the time predicted
  // from the picture before the seek.
  EXPECT_NEAR(shown_[packets].Pts, 0.0, 1e-9);
  EXPECT_NEAR(shown_[packets + 1].Pts, 0.04, 1e-9);
}

TEST_F(VideoDecoding, ClosingWhileWaitingForAFreeSlotEndsTheThread) {
  // Two pictures without reordering: the first fills the slot, the second
  // waits for it.
  Open("size_change.ts");
  ASSERT_EQ(FeedAll(2), 2);
  Start();
  Serve([&] { return state_.Video.PictureCount.load() == 1 && state_.Video.Queue.PacketCount.load() == 0; },
        /*take=*/false);
  Close();
  EXPECT_EQ(state_.Video.PictureCount.load(), 1);
}

}  // namespace
