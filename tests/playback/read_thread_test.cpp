// The read thread: stream choice, opening failures, throttling, end of file,
// seeking, and closing while the input stalls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/demuxer.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/video_decoder.h"
#include "engine/util/text_helpers.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;
using TTake = TPacketQueue::TTake;

class ReadThreadTest : public EngineSuite {};

struct TChoiceCase {
  const char* File;
  int WantedAudio, WantedSubtitle;
  bool DisableAudio, DisableVideo, DisableDisplay;
  int Video, Audio, Subtitle;  // expected open indexes
  bool Waveform;
};

TEST_F(ReadThreadTest, ChoosesStreamsByTheCounters) {
  const TChoiceCase cases[] = {
      // Each counter counts only streams of its own kind.
      {"sub_first.mkv", 0, -1, false, false, false, 1, 2, -1, false},
      {"sub_first.mkv", 0, 0, false, false, false, 1, 2, 0, false},
      // Subtitles go with the video.
      {"sub_first.mkv", 0, 0, false, true, false, -1, 2, -1, true},
      {"two_audio.mkv", 1, -1, false, false, false, 0, 2, -1, false},
      // Fewer streams than the counter asks for: the last one.
      {"two_audio.mkv", 5, -1, false, false, false, 0, 2, -1, false},
      {"av_mkv.mkv", 0, -1, true, false, false, 0, -1, -1, false},
      {"audio_s16.wav", 0, -1, false, false, false, -1, 0, -1, true},
      {"audio_s16.wav", 0, -1, false, false, true, -1, 0, -1, false},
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
    std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(host, options);
    ASSERT_TRUE(engine) << host.LastError();
    EXPECT_EQ(engine->Demuxer().OpenStatus(), 1);
    EXPECT_EQ(engine->StreamIndex(TStreamKind::Video), c.Video);
    EXPECT_EQ(engine->StreamIndex(TStreamKind::Audio), c.Audio);
    EXPECT_EQ(engine->StreamIndex(TStreamKind::Subtitle), c.Subtitle);
    EXPECT_EQ(engine->Audio().Waveform().Shown(), c.Waveform);
    // Streams that were not opened stay discarded by the demultiplexer.
    const AVFormatContext* ic = engine->Input();
    ASSERT_NE(ic, nullptr);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const int index = static_cast<int>(i);
      const bool open = index == c.Video || index == c.Audio || index == c.Subtitle;
      EXPECT_EQ(ic->streams[i]->discard, open ? AVDISCARD_DEFAULT : AVDISCARD_ALL) << "stream " << i;
    }
    engine->Close();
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
    EXPECT_EQ(TPlaybackEngine::Open(host, options), nullptr);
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
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(host, OptionsFor(file));
  ASSERT_TRUE(engine) << host.LastError();
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Audio), 0);
  engine->Close();
}

// Held at open, the read thread reads nothing (the host describes the
// file's streams meanwhile, and a demultiplexer may add streams as it
// reads) until the host lets it go.
TEST_F(ReadThreadTest, AHeldOpenReadsNothingUntilReadingStarts) {
  TFakeHost host;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(host, OptionsFor(Fixture("ts_noservice.ts")), true);
  ASSERT_TRUE(engine) << host.LastError();
  const auto queued = [&] {
    return engine->Audio().Queue().PacketCount() + engine->Video().Queue().PacketCount() +
           engine->Counters().Packets[pkVideo].load() + engine->Counters().Packets[pkAudio].load();
  };
  ServeUntil([] { return false; }, 200ms);
  EXPECT_EQ(queued(), 0u);
  engine->StartReading();
  EXPECT_TRUE(ServeUntil([&] { return queued() > 0; }));
  engine->Close();
}

// Fills Queue with one packet counted as Bytes in all (nothing for 0).
void FillTo(TPacketQueue& queue, int bytes) {
  queue.Clear();
  if (bytes == 0) return;
  AVPacketPtr packet(ff::av_packet_alloc());
  ASSERT_TRUE(packet);
  ASSERT_EQ(ff::av_new_packet(packet.get(), bytes - kPacketNodeOverhead), 0);
  ASSERT_EQ(queue.Put(*packet), 0);
  ASSERT_EQ(queue.ByteSize(), bytes);
}

// The engine's queues hold reading back above their limits, and let it go
// on again once drained to their room marks.
TEST_F(ReadThreadTest, QueuesAreFullOnlyAboveTheirLimits) {
  TFakeHost host;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Create(host, OptionsFor(Fixture("av_mkv.mkv")));
  ASSERT_TRUE(engine) << host.LastError();
  struct TCase {
    const char* Name;
    TPacketQueue& Queue;
    int Limit;
  } const cases[] = {
      {"audio", engine->Audio().Queue(), 81920},
      // The video limit is the larger one: a video queue at an audio limit still reads.
      {"video", engine->Video().Queue(), 1310720},
      {"subtitle", engine->Subtitles().Queue(), 81920},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Queue.Limit(), c.Limit);
    const int mark = RoomMark(c.Limit);
    const struct {
      int Bytes;
      bool Full, Drained;
    } fills[] = {
        {0, false, true},         {mark, false, true},         {mark + 1, false, false},
        {81921, c.Limit < 81921, c.Limit > 81921},
        {c.Limit, false, false},  // exactly at the limit still reads
        {c.Limit + 1, true, false},
    };
    for (const auto& f : fills) {
      FillTo(c.Queue, f.Bytes);
      EXPECT_EQ(c.Queue.Full(), f.Full) << f.Bytes << " bytes";
      EXPECT_EQ(c.Queue.Drained(), f.Drained) << f.Bytes << " bytes";
    }
    c.Queue.Clear();
  }
}

// Paused from the start, so the audio callback takes no packets; the test
// takes them by hand in its place. Only a queue that was full when reading
// stopped holds it back, until that queue drains to its room mark: the take
// that crosses the mark wakes the read thread.
TEST_F(ReadThreadTest, AFullQueueHoldsReadingBackUntilItDrainsToItsRoomMark) {
  const int videoMark = RoomMark(kMaxVideoQueueBytes);
  EXPECT_LT(videoMark, kMaxVideoQueueBytes);
  EXPECT_GT(videoMark, kMaxVideoQueueBytes / 2);

  TFakeHost host;
  TDrivenEngine driven(host, Fixture("audio_s16.wav"));
  TPlaybackEngine& engine = driven.Engine();
  engine.Control().SetPaused(true);
  driven.Start();
  ASSERT_TRUE(driven.WaitOpened()) << host.LastError();
  ASSERT_EQ(engine.StreamIndex(TStreamKind::Video), -1);
  TPacketQueue& audio = engine.Audio().Queue();
  // No video stream: nothing takes from this queue but the test.
  TPacketQueue& video = engine.Video().Queue();
  const auto reads = [&] { return engine.Counters().Packets[pkAudio].load(); };
  // The read thread counts a packet before it queues it: once the queue is
  // full, the count is final until reading resumes.
  const auto readingStopped = [&](const char* why) {
    SCOPED_TRACE(why);
    const auto before = reads();
    ServeUntil([] { return false; }, 200ms);
    EXPECT_EQ(reads(), before);
    EXPECT_EQ(host.Count(Fixture("audio_s16.wav") + ": error or end of file"), 0u);  // not stopped by the end
  };
  // Counted before the take that lets reading go on: the read thread may
  // refill the queue and stop again before the take returns.
  const auto readingResumesAfter = [&](const char* why, const std::function<void()>& drain) {
    SCOPED_TRACE(why);
    const auto before = reads();
    drain();
    EXPECT_TRUE(ServeUntil([&] { return reads() > before; }));
  };
  // Takes one packet; its size as the queue counts it.
  const auto take = [](TPacketQueue& queue) {
    AVPacketPtr packet(ff::av_packet_alloc());
    TFlushMark mark;
    EXPECT_EQ(queue.Get(*packet, mark, false), TTake::Packet);
    return packet->size + kPacketNodeOverhead;
  };
  // Takes packets until the queue is down to its room mark, and not one
  // more: the take that reaches the mark lets the read thread refill it,
  // and a drain that chased the refill could read the file to its end.
  const auto drainToMark = [&](TPacketQueue& queue) {
    int left = queue.ByteSize();
    while (left > RoomMark(queue.Limit())) left -= take(queue);
  };

  ASSERT_TRUE(ServeUntil([&] { return audio.Full(); }));
  // Another queue above its own mark, but not full, when reading stopped.
  FillTo(video, videoMark + 1000);
  readingStopped("the audio queue is full");
  take(audio);
  ASSERT_FALSE(audio.Drained());
  readingStopped("the audio queue is still above its mark");
  readingResumesAfter("the audio queue drained to its mark; the video queue was not full",
                      [&] { drainToMark(audio); });

  // Both full now: draining one is not enough.
  ASSERT_TRUE(ServeUntil([&] { return audio.Full(); }));
  FillTo(video, kMaxVideoQueueBytes + 1);
  drainToMark(audio);
  readingStopped("the video queue is still full");
  readingResumesAfter("both queues drained", [&] {
    take(video);
    EXPECT_TRUE(video.Drained());
  });
  video.Clear();
}

// The queued items in order, while nothing else consumes (paused).
struct TTaken {
  TTake Take;
  AVPacketPtr Packet;
  TFlushMark Mark;
};
std::vector<TTaken> Drain(TPacketQueue& queue) {
  std::vector<TTaken> items;
  for (;;) {
    TTaken item{TTake::Empty, AVPacketPtr(ff::av_packet_alloc()), TFlushMark{-1, 0}};
    item.Take = queue.Get(*item.Packet, item.Mark, false);
    if (item.Take != TTake::Packet && item.Take != TTake::Flush) break;
    items.push_back(std::move(item));
  }
  return items;
}

// Paused from the start, so neither the audio callback nor the video
// decoder takes packets: the queues show exactly what the read thread put.
TEST_F(ReadThreadTest, QueuesEveryPacketUpToTheEndAndLogsTheEndOncePerSeek) {
  const std::string file = Fixture("audio.flac");
  const std::size_t expected = ReadStreamPackets(file, 0, 10000).size();
  ASSERT_GT(expected, 10u);
  const std::string endText = file + ": error or end of file";

  TFakeHost logs;
  TDrivenEngine driven(logs, file);
  TPlaybackEngine& engine = driven.Engine();
  engine.Control().SetPaused(true);
  driven.Start();
  ASSERT_TRUE(driven.WaitOpened());
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(endText) == 1; }));
  // The byte reader's end comes before the demultiplexer's last packets.
  EXPECT_EQ(static_cast<std::size_t>(engine.Audio().Queue().PacketCount()), expected);
  ServeUntil([] { return false; }, 200ms);  // passes at the end log nothing more
  EXPECT_EQ(logs.Count(endText), 1u);

  engine.RequestSeek(0, smPrecise);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(endText) == 2; }));
  EXPECT_FALSE(engine.Control().SeekRequested());
  EXPECT_EQ(engine.Control().PositionSerial(), 1);
  std::vector<TTaken> queued = Drain(engine.Audio().Queue());
  ASSERT_FALSE(queued.empty());
  // Cleared, then the seek's flush mark (its number, and the precise target
  // at the start), then the file again from its start.
  EXPECT_EQ(queued[0].Take, TTake::Flush);
  EXPECT_EQ(queued[0].Mark.Serial, 1);
  EXPECT_EQ(queued[0].Mark.DropBefore, 0.0);
  EXPECT_EQ(queued.size(), expected + 1);
  for (std::size_t i = 1; i < queued.size(); ++i) EXPECT_EQ(queued[i].Take, TTake::Packet) << "item " << i;
  EXPECT_EQ(logs.Messages().size(), 2u);
}

TEST_F(ReadThreadTest, ARefusedSeekIsLoggedAndLeavesTheQueuesAlone) {
  // Raw H.264 without time stamps: the library refuses every seek.
  const std::string file = Fixture("no_timestamps.h264");
  const std::size_t expected = ReadStreamPackets(file, 0, 10000).size();
  TFakeHost logs;
  TDrivenEngine driven(logs, file);
  TPlaybackEngine& engine = driven.Engine();
  engine.Control().SetPaused(true);
  driven.Start();
  ASSERT_TRUE(driven.WaitOpened());
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(file + ": error or end of file") == 1; }));
  engine.RequestSeek(1000000, smPrecise);
  ASSERT_TRUE(ServeUntil([&] { return logs.Count(file + ": error while seeking") == 1; }));
  EXPECT_TRUE(ServeUntil([&] { return !engine.Control().SeekRequested(); }));
  // The end is reported again after any seek, refused or not.
  EXPECT_TRUE(ServeUntil([&] { return logs.Count(file + ": error or end of file") == 2; }));
  // No position was counted: nothing to tell apart.
  EXPECT_EQ(engine.Control().PositionSerial(), 0);
  // At the end the video decoder is fed empty packets.
  TPacketQueue& videoQueue = engine.Video().Queue();
  EXPECT_TRUE(ServeUntil([&] { return videoQueue.PacketCount() > static_cast<int>(expected); }));

  std::vector<TTaken> queued = Drain(videoQueue);
  std::size_t withData = 0;
  for (const TTaken& item : queued) {
    EXPECT_EQ(item.Take, TTake::Packet);
    if (item.Packet->size > 0) ++withData;
  }
  EXPECT_EQ(withData, expected);  // nothing cleared
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back().Packet->size, 0);
  EXPECT_EQ(queued.back().Packet->stream_index, 0);
}

// A server that accepts a connection and never answers.
class TStallingServer {
 public:
  TStallingServer() {
    listener_ = test::ListenOnLoopback(1, port_);
    if (listener_ < 0) return;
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

// A server that answers every request for File with its whole length (or,
// to a range request when Ranges, the rest from the asked offset) but sends
// nothing past the first Bytes of the file and hangs up: the body is cut
// short, and the reader's next read fails (EIO) rather than meeting the end.
class TCutShortServer {
 public:
  TCutShortServer(const std::string& file, std::size_t bytes, bool ranges) : ranges_(ranges) {
    std::ifstream in(file, std::ios::binary);
    body_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    cut_ = std::min(bytes, body_.size());
    listener_ = test::ListenOnLoopback(4, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] {
      for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) {
        Answer(client);
        close(client);
      }
    });
  }
  ~TCutShortServer() {
    shutdown(listener_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Answer(int client) {
    std::string request;
    char buffer[1024];
    for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = read(client, buffer, sizeof buffer)) > 0;)
      request.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    const std::size_t range = request.find("Range: bytes=");
    if (ranges_ && range != std::string::npos) from = std::stoul(request.substr(range + 13));
    from = std::min(from, body_.size());
    std::string head = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    if (ranges_) head += "Accept-Ranges: bytes\r\n";
    if (from > 0)
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body_.size() - 1) + "/" +
              std::to_string(body_.size()) + "\r\n";
    head += "Content-Length: " + std::to_string(body_.size() - from) + "\r\n\r\n";
    if (from < cut_) head.append(body_, from, cut_ - from);
    for (std::size_t sent = 0; sent < head.size();) {
      // The reader may hang up first (a seek): no signal for that.
      const ssize_t n = send(client, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  const bool ranges_;
  std::string body_;
  std::size_t cut_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// After a read error the read thread still serves seeks: one the input can
// carry out is (the error may pass), one it cannot is refused; either way a
// pause after it (a window's End handler seeks to the start and pauses)
// does not wait for ever.
TEST_F(ReadThreadTest, SeeksAfterAReadErrorAreCarriedOutOrRefused) {
  const std::string file = Fixture("audio_s16.wav");
  const std::string errorText = "error or end of file";
  struct TCase {
    const char* Name;
    bool Seekable;
  } const cases[] = {{"a stream that cannot seek", false}, {"a seekable input", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCutShortServer server(file, 48 * 1024, c.Seekable);
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/audio_s16.wav";
    TFakeHost host;
    TDrivenEngine driven(host, url);
    TPlaybackEngine& engine = driven.Engine();
    engine.Control().SetPaused(true);  // nothing takes the packets: the read alone fails
    driven.Start();
    ASSERT_TRUE(driven.WaitOpened()) << host.LastError();
    ASSERT_EQ(engine.Demuxer().Seekable(), c.Seekable);
    ASSERT_TRUE(ServeUntil([&] { return host.Count(url + ": " + errorText) == 1; }));

    engine.RequestSeek(0, smPrecise);
    EXPECT_TRUE(ServeUntil([&] { return !engine.Control().SeekRequested(); }, 5s)) << "the seek was never served";
    if (c.Seekable) {
      EXPECT_EQ(engine.Control().PositionSerial(), 1);
      // Read again from the start, up to the same cut.
      EXPECT_TRUE(ServeUntil([&] { return host.Count(url + ": " + errorText) == 2; }));
    } else {
      EXPECT_EQ(host.Count(url + ": error while seeking"), 1u);
      EXPECT_EQ(engine.Control().PositionSerial(), 0);
    }
    if (!engine.Control().SeekRequested()) {
      engine.TogglePause();
      EXPECT_FALSE(engine.Paused());
    }
  }
}

TEST_F(ReadThreadTest, ClosingWhileTheInputStallsReturns) {
  TStallingServer server;
  ASSERT_NE(server.Port(), 0);
  TFakeHost host;
  TDrivenEngine driven(host, "http://127.0.0.1:" + std::to_string(server.Port()) + "/stall");
  TPlaybackEngine& engine = driven.Engine();
  driven.Start();
  ASSERT_TRUE(ServeUntil([&] { return server.Accepted(); }));
  EXPECT_EQ(engine.Demuxer().OpenStatus(), 0);  // the read thread waits for an answer

  auto closing = std::async(std::launch::async, [&] { engine.Close(); });
  const bool returned = closing.wait_for(10s) == std::future_status::ready;
  if (!returned) server.Hangup();  // only when the interrupt failed: lets the test end
  closing.get();
  EXPECT_TRUE(returned);
  EXPECT_EQ(engine.Demuxer().OpenStatus(), -2);  // the read thread finished with the engine
  EXPECT_FALSE(engine.Demuxer().Running());
}

}  // namespace
}  // namespace kst::test::stream
