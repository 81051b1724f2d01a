// Stream switching: the refusals, which change nothing, and live switches
// while the read thread runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/video_decoder.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

class StreamSwitchTest : public EngineSuite {};

struct TRefusal {
  const char* File;
  bool DisableVideo, DisableAudio;
  TStreamKind Kind;
  int Index;
  std::function<void(AVFormatContext*)> Alter;
  const char* Error;  // nullptr: accepted without doing anything
};

// What a switch could change: the open streams, the demultiplexer's
// discards, and the audio stream with its queued packets (a stream closed
// and opened again would have lost them).
struct TStreamsState {
  int Video, Audio, Subtitle;
  const AVStream* AudioStream;
  int AudioPackets, AudioBytes;
  std::vector<AVDiscard> Discards;
  bool operator==(const TStreamsState&) const = default;
};

TStreamsState StreamsOf(TPlaybackEngine& engine) {
  TStreamsState s{engine.StreamIndex(TStreamKind::Video),  engine.StreamIndex(TStreamKind::Audio),
                  engine.StreamIndex(TStreamKind::Subtitle), engine.Audio().Stream(),
                  engine.Audio().Queue().PacketCount(),      engine.Audio().Queue().ByteSize(),
                  {}};
  const AVFormatContext* ic = engine.Input();
  for (unsigned i = 0; ic && i < ic->nb_streams; ++i) s.Discards.push_back(ic->streams[i]->discard);
  return s;
}

TEST_F(StreamSwitchTest, RefusalsAreLoggedAndChangeNothing) {
  const auto noAudioRate = [](AVFormatContext* ic) { ic->streams[2]->codecpar->sample_rate = 0; };
  const auto noAudioChannels = [](AVFormatContext* ic) { ic->streams[2]->codecpar->ch_layout.nb_channels = 0; };
  using enum TStreamKind;
  // two_audio.mkv: 0 video, 1 audio, 2 audio. data_stream.nut: 0 video, 1 audio, 2 data.
  // Opened: the first video and the first audio stream, no subtitles.
  const TRefusal cases[] = {
      {"two_audio.mkv", true, false, Video, 0, nullptr, "the current stream is not valid."},
      {"two_audio.mkv", false, true, Audio, 2, nullptr, "the current stream is not valid."},
      {"two_audio.mkv", false, false, Audio, -1, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", false, false, Subtitle, -2, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", false, false, Audio, 3, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", false, false, Audio, 0, nullptr, "the stream type is not matched."},
      {"two_audio.mkv", false, false, Subtitle, 2, nullptr, "the stream type is not matched."},
      {"two_audio.mkv", false, false, Audio, 2, noAudioRate, "the audio stream is not invalid."},
      {"two_audio.mkv", false, false, Audio, 2, noAudioChannels, "the audio stream is not invalid."},
      {"data_stream.nut", false, false, Audio, 2, nullptr, "the stream type is not matched."},
      {"two_audio.mkv", false, false, Audio, 1, nullptr, nullptr},
      {"two_audio.mkv", false, false, Video, 0, nullptr, nullptr},
      {"two_audio.mkv", false, false, Subtitle, -1, nullptr, nullptr},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " kind " + std::to_string(static_cast<int>(c.Kind)) + " index " +
                 std::to_string(c.Index));
    TFakeHost player;
    TPlaybackOptions options = OptionsFor(Fixture(c.File));
    options.DisableVideo = c.DisableVideo;
    options.DisableAudio = c.DisableAudio;
    TDrivenEngine driven(player, options);
    TPlaybackEngine& engine = driven.Engine();
    // Paused: nothing takes packets, so the queues stand still once the read
    // thread has read to the end or filled one of them.
    engine.Control().SetPaused(true);
    driven.Start();
    ASSERT_TRUE(driven.WaitOpened()) << player.LastError();
    ASSERT_TRUE(ServeUntil([&] {
      return player.Count(Fixture(c.File) + ": error or end of file") > 0 || engine.Audio().Queue().Full() ||
             engine.Video().Queue().Full();
    }));
    EXPECT_EQ(engine.StreamIndex(TStreamKind::Video), c.DisableVideo ? -1 : 0);
    EXPECT_EQ(engine.StreamIndex(TStreamKind::Audio), c.DisableAudio ? -1 : 1);
    if (c.Alter) c.Alter(engine.Input());
    const TStreamsState before = StreamsOf(engine);
    EXPECT_EQ(engine.SwitchStream(c.Kind, c.Index), c.Error == nullptr);
    EXPECT_EQ(player.LastError(), c.Error ? c.Error : "");
    EXPECT_TRUE(StreamsOf(engine) == before) << "the switch changed the streams";
  }
}

TEST_F(StreamSwitchTest, TheAudioStreamSwitchesWhilePlaying) {
  TFakeHost logs;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(logs, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine) << logs.LastError();
  const AVFormatContext* ic = engine->Input();
  ASSERT_EQ(engine->StreamIndex(TStreamKind::Audio), 1);
  ASSERT_EQ(engine->Audio().Stream(), ic->streams[1]);
  ASSERT_FALSE(engine->PlayingWithoutSound());  // a device plays it

  EXPECT_TRUE(engine->SwitchStream(TStreamKind::Audio, 1));
  EXPECT_EQ(engine->Audio().Stream(), ic->streams[1]);  // the open stream: nothing touched

  const double before = engine->Clock().DecodedEnd();
  ASSERT_TRUE(engine->SwitchStream(TStreamKind::Audio, 2));
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Audio), 2);
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Video), 0);  // the other kinds run on
  EXPECT_EQ(engine->Audio().Stream(), ic->streams[2]);
  EXPECT_FALSE(engine->PlayingWithoutSound());
  EXPECT_EQ(ic->streams[1]->discard, AVDISCARD_ALL);
  EXPECT_EQ(ic->streams[2]->discard, AVDISCARD_DEFAULT);
  // Read again from the start (the file may have been read to its end): the
  // read thread routes the new stream's packets to the new queue and the new
  // device plays them.
  engine->RequestSeek(0, smPrecise);
  EXPECT_TRUE(ServeUntil([&] {
    const double decoded = engine->Clock().DecodedEnd();
    return decoded != before && decoded > 0;
  }));
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m, Fixture("two_audio.mkv") + ": error or end of file");
}

// A switch to a stream whose decoder cannot be opened fails: the old stream
// is closed, and the caller hears of it instead of losing the sound silently.
TEST_F(StreamSwitchTest, ASwitchToAStreamThatCannotOpenFailsWithItsReason) {
  TFakeHost logs;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(logs, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine) << logs.LastError();
  // No decoder exists for this codec.
  engine->Input()->streams[2]->codecpar->codec_id = AV_CODEC_ID_NONE;
  EXPECT_FALSE(engine->SwitchStream(TStreamKind::Audio, 2));
  EXPECT_EQ(logs.LastError(), "avcodec_open() failed.");
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Audio), -1);
  // No device, and no silent output standing in for one.
  EXPECT_EQ(engine->Audio().Stream(), nullptr);
  EXPECT_FALSE(engine->PlayingWithoutSound());
  EXPECT_FALSE(engine->Clock().HasAudio());
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Video), 0);  // the video plays on
}

// The read thread keeps routing packets while queues are released and made
// again; under the sanitizers a packet put between the two shows as a leak or
// a race.
TEST_F(StreamSwitchTest, RepeatedSwitchesWhileReading) {
  TFakeHost player;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(player, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine) << player.LastError();
  for (int i = 0; i < 12; ++i) {
    if (i % 3 == 0) engine->RequestSeek(0, smPrecise);  // keep the read thread reading
    const int wanted = 1 + (i + 1) % 2;
    ASSERT_TRUE(engine->SwitchStream(TStreamKind::Audio, wanted));
    EXPECT_EQ(engine->StreamIndex(TStreamKind::Audio), wanted);
  }
  // Still playing: the last stream's packets reach the last device.
  const double before = engine->Clock().DecodedEnd();
  engine->RequestSeek(0, smPrecise);
  EXPECT_TRUE(ServeUntil([&] {
    const double decoded = engine->Clock().DecodedEnd();
    return decoded != before && decoded > 0;
  }));
}

TEST_F(StreamSwitchTest, SubtitlesCloseAndReopen) {
  TFakeHost logs;
  TPlaybackOptions options = OptionsFor(Fixture("sub_first.mkv"));
  options.WantedSubtitleStream = 0;
  std::unique_ptr<TPlaybackEngine> engine = TPlaybackEngine::Open(logs, options);
  ASSERT_TRUE(engine) << logs.LastError();
  ASSERT_EQ(engine->StreamIndex(TStreamKind::Subtitle), 0);
  // sub_first.mkv's one bitmap subtitle, decoded into the ring (nothing
  // expires it: no play thread runs here).
  TSubtitleRing& ring = engine->Subtitles().Output().Ring;
  ASSERT_TRUE(ServeUntil([&] { return ring.Count() > 0; }));

  EXPECT_TRUE(engine->SwitchStream(TStreamKind::Subtitle, -1));
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Subtitle), -1);
  EXPECT_EQ(engine->Input()->streams[0]->discard, AVDISCARD_ALL);
  // Whatever the closed stream queued is not drawn; the display's next
  // expiry empties it, whatever the time (the test stands in for the play
  // thread).
  EXPECT_EQ(ring.Head(), nullptr);
  ring.Expire(0);
  EXPECT_EQ(ring.Count(), 0);
  EXPECT_TRUE(engine->SwitchStream(TStreamKind::Subtitle, -1));  // none open: nothing to do

  EXPECT_TRUE(engine->SwitchStream(TStreamKind::Subtitle, 0));
  EXPECT_EQ(engine->StreamIndex(TStreamKind::Subtitle), 0);
  EXPECT_EQ(engine->Input()->streams[0]->discard, AVDISCARD_DEFAULT);
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m, Fixture("sub_first.mkv") + ": error or end of file");
}

}  // namespace
}  // namespace kst::test::stream
