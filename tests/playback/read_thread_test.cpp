// The read thread: stream choice, opening failures, throttling, end of file,
// seeking, and closing while the input stalls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "engine/binding/avformat_stubs.h"
#include "engine/playback/clocks.h"
#include "engine/playback/read_thread.h"
#include "engine/util/text_helpers.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;

class ReadThreadTest : public EngineSuite {};

struct TChoiceCase {
  const char* File;
  int WantedAudio, WantedSubtitle;
  bool DisableAudio, DisableVideo, DisableDisplay;
  int Video, Audio, Subtitle;  // expected open indexes
  int Waveform;
};

TEST_F(ReadThreadTest, ChoosesStreamsByTheCounters) {
  const TChoiceCase cases[] = {
      // Each counter counts only streams of its own kind.
      {"sub_first.mkv", 0, -1, false, false, false, 1, 2, -1, 0},
      {"sub_first.mkv", 0, 0, false, false, false, 1, 2, 0, 0},
      // Subtitles go with the video.
      {"sub_first.mkv", 0, 0, false, true, false, -1, 2, -1, 1},
      {"two_audio.mkv", 1, -1, false, false, false, 0, 2, -1, 0},
      // Fewer streams than the counter asks for: the last one.
      {"two_audio.mkv", 5, -1, false, false, false, 0, 2, -1, 0},
      {"av_mkv.mkv", 0, -1, true, false, false, 0, -1, -1, 0},
      {"audio_s16.wav", 0, -1, false, false, false, -1, 0, -1, 1},
      {"audio_s16.wav", 0, -1, false, false, true, -1, 0, -1, 0},
  };
  for (const TChoiceCase& c : cases) {
    SCOPED_TRACE(c.File + std::string(" audio counter ") + std::to_string(c.WantedAudio));
    TFakeHost host;
    TPlaybackOptions options = OptionsFor(Fixture(c.File));
    options.WantedAudioStream = c.WantedAudio;
    options.WantedSubtitleStream = c.WantedSubtitle;
    options.DisableAudio = c.DisableAudio;
    options.DisableVideo = c.DisableVideo || c.DisableDisplay;
    options.DisableDisplay = c.DisableDisplay;
    std::unique_ptr<PlaybackState> opened = OpenPlayback(host, options);
    ASSERT_TRUE(opened) << host.LastError();
    PlaybackState& state = *opened;
    EXPECT_EQ(state.Demux.OpenStatus.load(), 1);
    EXPECT_EQ(state.Video.StreamIndex.load(), c.Video);
    EXPECT_EQ(state.Audio.StreamIndex.load(), c.Audio);
    EXPECT_EQ(state.Subtitles.StreamIndex.load(), c.Subtitle);
    EXPECT_EQ(state.Audio.ShowWaveform.load(), c.Waveform);
    // Streams that were not opened stay discarded by the demultiplexer.
    const AVFormatContext* ic = state.Demux.FormatContext;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const int index = static_cast<int>(i);
      const bool open = index == c.Video || index == c.Audio || index == c.Subtitle;
      EXPECT_EQ(ic->streams[i]->discard, open ? AVDISCARD_DEFAULT : AVDISCARD_ALL) << "stream " << i;
    }
    ClosePlayback(state);
  }
}

TEST_F(ReadThreadTest, FailedOpensLeaveTheReasonAndNoEngine) {
  const std::string dir = MakeTempDir("read-thread");
  const std::string missing = dir + "/missing.mkv";
  const std::string garbage = dir + "/garbage.bin";
  std::ofstream(garbage) << std::string(4096, 'k');
  struct TCase {
    std::string File;
    bool DisableVideo;
    std::string Error;
  } const cases[] = {
      {Fixture("video_only.mkv"), true, Fixture("video_only.mkv") + ": could not open codecs, no stream to play."},
      {missing, false, OpenErrorText(missing, AVERROR(ENOENT))},
      {garbage, false, OpenErrorText(garbage, UnknownFormatError())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TFakeHost host;
    TPlaybackOptions options = OptionsFor(c.File);
    options.DisableVideo = c.DisableVideo;
    options.WantedAudioStream = 3;
    EXPECT_EQ(OpenPlayback(host, options), nullptr);
    EXPECT_EQ(host.LastError(), c.Error);
  }
}

// A path longer than the old 1023-byte limit opens the file it names.
TEST_F(ReadThreadTest, ALongPathOpensTheFileItNames) {
  std::string dir = MakeTempDir("long-path");
  while (dir.size() < 1100) {
    dir += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
  }
  const std::string file = dir + "/audio.wav";
  ASSERT_EQ(symlink(Fixture("audio_s16.wav").c_str(), file.c_str()), 0);
  TFakeHost host;
  std::unique_ptr<PlaybackState> opened = OpenPlayback(host, OptionsFor(file));
  ASSERT_TRUE(opened) << host.LastError();
  EXPECT_EQ(opened->Audio.StreamIndex.load(), 0);
  ClosePlayback(*opened);
}

// Held at open, the read thread reads nothing (the host describes the
// file's streams meanwhile, and a demultiplexer may add streams as it
// reads) until the host lets it go.
TEST_F(ReadThreadTest, AHeldOpenReadsNothingUntilReadingStarts) {
  TFakeHost host;
  std::unique_ptr<PlaybackState> state = OpenPlayback(host, OptionsFor(Fixture("ts_noservice.ts")), true);
  ASSERT_TRUE(state) << host.LastError();
  const auto queued = [&] {
    return state->Audio.Queue.PacketCount.load() + state->Video.Queue.PacketCount.load() +
           state->Stats.Packets[pkVideo].load() + state->Stats.Packets[pkAudio].load();
  };
  ServeUntil([] { return false; }, 200ms);
  EXPECT_EQ(queued(), 0u);
  StartReading(*state);
  EXPECT_TRUE(ServeUntil([&] { return queued() > 0; }));
  ClosePlayback(*state);
}

TEST_F(ReadThreadTest, QueuesAreFullOnlyAboveTheirLimits) {
  struct TCase {
    int Audio, Video, Subtitle;
    bool Full;
  } const cases[] = {
      {0, 0, 0, false},
      {81920, 1310720, 81920, false},  // exactly at every limit still reads
      {81921, 0, 0, true},
      {0, 1310721, 0, true},
      {0, 0, 81921, true},
      {0, 81921, 0, false},  // the video limit is the larger one
  };
  for (const TCase& c : cases) {
    PlaybackState state;
    state.Audio.Queue.ByteSize.store(c.Audio);
    state.Video.Queue.ByteSize.store(c.Video);
    state.Subtitles.Queue.ByteSize.store(c.Subtitle);
    EXPECT_EQ(QueuesFull(state), c.Full) << c.Audio << " " << c.Video << " " << c.Subtitle;
  }
}

TEST_F(ReadThreadTest, AFullQueueHoldsReadingBackUntilItDrainsToItsRoomMark) {
  const int videoMark = RoomMark(kMaxVideoQueueBytes);
  const int audioMark = RoomMark(kMaxAudioQueueBytes);
  EXPECT_LT(videoMark, kMaxVideoQueueBytes);
  EXPECT_GT(videoMark, kMaxVideoQueueBytes / 2);
  struct TCase {
    const char* Name;
    TFullQueues Full;  // which queues were full when reading stopped
    int Audio, Video;  // what they hold now
    bool Room;
  } const cases[] = {
      {"video still above its mark", {false, true, false}, 0, videoMark + 1, false},
      {"video at its mark", {false, true, false}, 0, videoMark, true},
      // The audio queue was not full: above its mark it does not hold reading back.
      {"only the full queue counts", {false, true, false}, audioMark + 1000, videoMark, true},
      {"both full, one drained", {true, true, false}, audioMark + 1, videoMark, false},
      {"both full, both drained", {true, true, false}, audioMark, 0, true},
  };
  for (const TCase& c : cases) {
    PlaybackState state;
    state.Audio.Queue.ByteSize.store(c.Audio);
    state.Video.Queue.ByteSize.store(c.Video);
    EXPECT_EQ(RoomToRead(state, c.Full), c.Room) << c.Name;
  }
  // The queues' own marks are these, so the take that crosses one wakes the read thread.
  PlaybackState state;
  EXPECT_EQ(state.Video.Queue.RoomMark, videoMark);
  EXPECT_EQ(state.Audio.Queue.RoomMark, audioMark);
  EXPECT_EQ(state.Subtitles.Queue.RoomMark, RoomMark(kMaxSubtitleQueueBytes));
  state.Video.Queue.ByteSize.store(kMaxVideoQueueBytes + 1);
  const TFullQueues full = FullQueues(state);
  EXPECT_TRUE(full.Video);
  EXPECT_FALSE(full.Audio);
  EXPECT_FALSE(full.Subtitles);
}

// Takes every packet queued so far, while nothing else consumes (paused).
std::vector<AVPacketPtr> Drain(PacketQueue& queue) {
  std::vector<AVPacketPtr> packets;
  for (;;) {
    AVPacketPtr packet(ff::av_packet_alloc());
    if (Get(queue, *packet, false) != 1) break;
    packets.push_back(std::move(packet));
  }
  return packets;
}

// Paused from the start, so neither the audio callback nor the video
// decoder takes packets: the queues show exactly what the read thread put.
TEST_F(ReadThreadTest, QueuesEveryPacketUpToTheEndAndLogsTheEndOncePerSeek) {
  const std::string file = Fixture("audio.flac");
  const std::size_t expected = ReadStreamPackets(file, 0, 10000).size();
  ASSERT_GT(expected, 10u);
  const std::string endText = file + ": error or end of file";

  TFakeHost logs;
  TDrivenEngine engine(logs);
  PlaybackState& state = engine.State();
  state.Paused.store(1);
  engine.Start(file);
  ASSERT_EQ(engine.WaitOpened(), 1);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(endText) == 1; }));
  // The byte reader's end comes before the demultiplexer's last packets.
  EXPECT_EQ(static_cast<std::size_t>(state.Audio.Queue.PacketCount.load()), expected);
  ServeUntil([] { return false; }, 200ms);  // passes at the end log nothing more
  EXPECT_EQ(logs.Count(endText), 1u);

  RequestSeek(state, 0, smPrecise);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(endText) == 2; }));
  EXPECT_EQ(state.Demux.SeekRequest.load(), 0);
  std::vector<AVPacketPtr> queued = Drain(state.Audio.Queue);
  ASSERT_FALSE(queued.empty());
  // Flushed, then the marker, then the file again from its start.
  EXPECT_TRUE(IsFlushPacket(*queued[0], state.FlushPacket));
  EXPECT_EQ(queued.size(), expected + 1);
  EXPECT_EQ(logs.Messages().size(), 2u);
}

TEST_F(ReadThreadTest, ARefusedSeekIsLoggedAndLeavesTheQueuesAlone) {
  // Raw H.264 without time stamps: the library refuses every seek.
  const std::string file = Fixture("no_timestamps.h264");
  const std::size_t expected = ReadStreamPackets(file, 0, 10000).size();
  TFakeHost logs;
  TDrivenEngine engine(logs);
  PlaybackState& state = engine.State();
  state.Paused.store(1);
  engine.Start(file);
  ASSERT_EQ(engine.WaitOpened(), 1);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(file + ": error or end of file") == 1; }));
  RequestSeek(state, 1000000, smPrecise);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(file + ": error while seeking") == 1; }));
  EXPECT_TRUE(ServeUntil([&] { return state.Demux.SeekRequest.load() == 0; }));
  // The end is reported again after any seek, refused or not.
  EXPECT_TRUE(ServeUntil([&] { return logs.Count(file + ": error or end of file") == 2; }));
  // At the end the video decoder is fed empty packets.
  EXPECT_TRUE(ServeUntil([&] { return state.Video.Queue.PacketCount.load() > static_cast<int>(expected); }));

  std::vector<AVPacketPtr> queued = Drain(state.Video.Queue);
  std::size_t withData = 0;
  for (const AVPacketPtr& p : queued) {
    EXPECT_FALSE(IsFlushPacket(*p, state.FlushPacket));
    if (p->size > 0) ++withData;
  }
  EXPECT_EQ(withData, expected);  // nothing flushed
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back()->size, 0);
  EXPECT_EQ(queued.back()->stream_index, 0);
}

// A server that accepts a connection and never answers.
class TStallingServer {
 public:
  TStallingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = accept(listener_, nullptr, nullptr);
      accepted_.store(client >= 0);
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return stop_; });
      if (client >= 0) close(client);
    });
  }
  ~TStallingServer() {
    Hangup();
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  // Closes the connection, which ends any read waiting on it.
  void Hangup() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
  }
  int Port() const { return port_; }
  bool Accepted() const { return accepted_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(ReadThreadTest, ClosingWhileTheInputStallsReturns) {
  TStallingServer server;
  ASSERT_NE(server.Port(), 0);
  TFakeHost host;
  TDrivenEngine engine(host);
  PlaybackState& state = engine.State();
  engine.Start("http://127.0.0.1:" + std::to_string(server.Port()) + "/stall");
  ASSERT_TRUE(ServeUntil([&] { return server.Accepted(); }));
  EXPECT_EQ(state.Demux.OpenStatus.load(), 0);  // the read thread waits for an answer

  auto closing = std::async(std::launch::async, [&] { ClosePlayback(state); });
  const bool returned = closing.wait_for(10s) == std::future_status::ready;
  if (!returned) server.Hangup();  // only when the interrupt failed: lets the test end
  closing.get();
  EXPECT_TRUE(returned);
  EXPECT_EQ(state.Demux.OpenStatus.load(), -2);  // the read thread finished with the state
  EXPECT_FALSE(state.Demux.Thread.Running());
}

}  // namespace
}  // namespace kst::test::stream
