// Stream switching: the refusals on states set up by hand, and live
// switches while the read thread runs.
#include <functional>

#include "engine/playback/clocks.h"
#include "engine/playback/read_thread.h"
#include "engine/playback/stream_component.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

class StreamSwitchTest : public EngineSuite {};

struct TRefusal {
  const char* File;
  int Video, Audio, Subtitle;  // open indexes, set by hand
  int Kind, Index;
  std::function<void(AVFormatContext*)> Alter;
  const char* Error;  // nullptr: accepted without doing anything
};

TEST_F(StreamSwitchTest, RefusalsAreLoggedAndChangeNothing) {
  const auto noAudioRate = [](AVFormatContext* ic) { ic->streams[2]->codecpar->sample_rate = 0; };
  const auto noAudioChannels = [](AVFormatContext* ic) { ic->streams[2]->codecpar->ch_layout.nb_channels = 0; };
  // two_audio.mkv: 0 video, 1 audio, 2 audio. data_stream.nut: 0 video, 1 audio, 2 data.
  const TRefusal cases[] = {
      {"two_audio.mkv", -1, 1, -1, AVMEDIA_TYPE_VIDEO, 0, nullptr, "the current stream is not valid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, -1, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", 0, 1, -2, AVMEDIA_TYPE_SUBTITLE, 0, nullptr, "the current stream is not valid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_SUBTITLE, -2, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, 3, nullptr, "the stream index is not valid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, 0, nullptr, "the stream type is not matched."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, 2, noAudioRate, "the audio stream is not invalid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, 2, noAudioChannels, "the audio stream is not invalid."},
      {"data_stream.nut", 0, 1, 0, AVMEDIA_TYPE_DATA, 2, nullptr, "the stream type is invalid."},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_AUDIO, 1, nullptr, nullptr},
      {"two_audio.mkv", 0, 1, -1, AVMEDIA_TYPE_SUBTITLE, -1, nullptr, nullptr},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " kind " + std::to_string(c.Kind) + " index " + std::to_string(c.Index));
    TFakeHost player;
    AVInputContextPtr input;
    PlaybackState state;
    state.Host = &player;
    state.Demux.FormatContext = OpenInput(Fixture(c.File), input);
    ASSERT_NE(state.Demux.FormatContext, nullptr);
    if (c.Alter) c.Alter(state.Demux.FormatContext);
    state.Video.StreamIndex.store(c.Video);
    state.Audio.StreamIndex.store(c.Audio);
    state.Subtitles.StreamIndex.store(c.Subtitle);
    EXPECT_EQ(SwitchStream(state, c.Kind, c.Index), c.Error == nullptr);
    EXPECT_EQ(player.LastError(), c.Error ? c.Error : "");
    EXPECT_EQ(state.Video.StreamIndex.load(), c.Video);
    EXPECT_EQ(state.Audio.StreamIndex.load(), c.Audio);
    EXPECT_EQ(state.Subtitles.StreamIndex.load(), c.Subtitle);
    EXPECT_EQ(state.Audio.Device, 0u);
    state.Demux.FormatContext = nullptr;
  }
}

// An engine opened through OpenPlayback and closed at the end.
class TOpenedEngine {
 public:
  TOpenedEngine(IPlaybackHost& host, const TPlaybackOptions& options) : state_(OpenPlayback(host, options)) {}
  ~TOpenedEngine() {
    if (state_) ClosePlayback(*state_);
  }
  bool Opened() const { return state_ != nullptr; }
  PlaybackState& State() { return *state_; }

 private:
  std::unique_ptr<PlaybackState> state_;
};

TEST_F(StreamSwitchTest, TheAudioStreamSwitchesWhilePlaying) {
  TFakeHost logs;
  TOpenedEngine engine(logs, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine.Opened()) << logs.LastError();
  PlaybackState& state = engine.State();
  const AVFormatContext* ic = state.Demux.FormatContext;
  ASSERT_EQ(state.Audio.StreamIndex.load(), 1);
  const SDL_AudioDeviceID first = state.Audio.Device;
  ASSERT_NE(first, 0u);

  EXPECT_TRUE(SwitchStream(state, AVMEDIA_TYPE_AUDIO, 1));
  EXPECT_EQ(state.Audio.Device, first);  // the open stream: nothing touched

  const double before = state.Audio.Clock.load();
  ASSERT_TRUE(SwitchStream(state, AVMEDIA_TYPE_AUDIO, 2));
  EXPECT_EQ(state.Audio.StreamIndex.load(), 2);
  EXPECT_EQ(state.Video.StreamIndex.load(), 0);  // the other kinds run on
  EXPECT_NE(state.Audio.Device, 0u);
  EXPECT_EQ(ic->streams[1]->discard, AVDISCARD_ALL);
  EXPECT_EQ(ic->streams[2]->discard, AVDISCARD_DEFAULT);
  // Read again from the start (the file may have been read to its end): the
  // read thread routes the new stream's packets to the new queue and the new
  // device plays them.
  RequestSeek(state, 0, smPrecise);
  EXPECT_TRUE(ServeUntil([&] { return state.Audio.Clock.load() != before && state.Audio.Clock.load() > 0; }));
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m, Fixture("two_audio.mkv") + ": error or end of file");
}

// A switch to a stream whose decoder cannot be opened fails: the old stream
// is closed, and the caller hears of it instead of losing the sound silently.
TEST_F(StreamSwitchTest, ASwitchToAStreamThatCannotOpenFailsWithItsReason) {
  TFakeHost logs;
  TOpenedEngine engine(logs, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine.Opened()) << logs.LastError();
  PlaybackState& state = engine.State();
  // No decoder exists for this codec.
  state.Demux.FormatContext->streams[2]->codecpar->codec_id = AV_CODEC_ID_NONE;
  EXPECT_FALSE(SwitchStream(state, AVMEDIA_TYPE_AUDIO, 2));
  EXPECT_EQ(logs.LastError(), "avcodec_open() failed.");
  EXPECT_EQ(state.Audio.StreamIndex.load(), -1);
  EXPECT_EQ(state.Audio.Device, 0u);
  EXPECT_EQ(state.Video.StreamIndex.load(), 0);  // the video plays on
}

// The read thread keeps routing packets while queues are destroyed and made
// again; under the sanitizers a packet put between the two shows as a leak or
// a race.
TEST_F(StreamSwitchTest, RepeatedSwitchesWhileReading) {
  TFakeHost player;
  TOpenedEngine engine(player, OptionsFor(Fixture("two_audio.mkv")));
  ASSERT_TRUE(engine.Opened()) << player.LastError();
  PlaybackState& state = engine.State();
  for (int i = 0; i < 12; ++i) {
    if (i % 3 == 0) RequestSeek(state, 0, smPrecise);  // keep the read thread reading
    const int wanted = 1 + (i + 1) % 2;
    ASSERT_TRUE(SwitchStream(state, AVMEDIA_TYPE_AUDIO, wanted));
    EXPECT_EQ(state.Audio.StreamIndex.load(), wanted);
  }
  // Still playing: the last stream's packets reach the last device.
  const double before = state.Audio.Clock.load();
  RequestSeek(state, 0, smPrecise);
  EXPECT_TRUE(ServeUntil([&] { return state.Audio.Clock.load() != before && state.Audio.Clock.load() > 0; }));
}

TEST_F(StreamSwitchTest, SubtitlesCloseAndReopen) {
  TFakeHost logs;
  TPlaybackOptions options = OptionsFor(Fixture("sub_first.mkv"));
  options.WantedSubtitleStream = 0;
  TOpenedEngine engine(logs, options);
  ASSERT_TRUE(engine.Opened()) << logs.LastError();
  PlaybackState& state = engine.State();
  ASSERT_EQ(state.Subtitles.StreamIndex.load(), 0);

  EXPECT_TRUE(SwitchStream(state, AVMEDIA_TYPE_SUBTITLE, -1));
  EXPECT_EQ(state.Subtitles.StreamIndex.load(), -1);
  EXPECT_EQ(state.Demux.FormatContext->streams[0]->discard, AVDISCARD_ALL);
  {
    std::lock_guard lock(state.Subtitles.Mutex);
    // Whatever the closed stream queued is not drawn; the display empties it.
    EXPECT_EQ(state.Subtitles.DropCount, state.Subtitles.Count.load());
  }
  EXPECT_TRUE(SwitchStream(state, AVMEDIA_TYPE_SUBTITLE, -1));  // none open: nothing to do

  EXPECT_TRUE(SwitchStream(state, AVMEDIA_TYPE_SUBTITLE, 0));
  EXPECT_EQ(state.Subtitles.StreamIndex.load(), 0);
  EXPECT_EQ(state.Demux.FormatContext->streams[0]->discard, AVDISCARD_DEFAULT);
  for (const std::string& m : logs.Messages()) EXPECT_EQ(m, Fixture("sub_first.mkv") + ": error or end of file");
}

}  // namespace
}  // namespace kst::test::stream
