// Audio output: the device callback driven directly on a state whose audio
// stream was opened by OpenStreamComponent (its device closed again, so no
// device thread competes), and the waveform ring.
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/clocks.h"
#include "engine/playback/stream_component.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;

class AudioOutputTest : public EngineSuite {};

bool Silent(const std::vector<std::int16_t>& out) {
  for (std::int16_t s : out)
    if (s != 0) return false;
  return true;
}

int FirstAudioStream(const AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  return -1;
}

// One audio stream of File opened as the read thread does, with the packets
// of its first MaxPackets queued. Requests must stay within them: with the
// queue empty the callback waits for the read thread, as it should.
class TAudioRig {
 public:
  explicit TAudioRig(const std::string& file, int maxPackets = 200, bool keepDevice = false) {
    state_.Host = &player_;
    // The callback is called here by hand, not by a device playing in real
    // time: the clock is read as the end of what was given.
    state_.Options.SyncCorrection = scFrameThreshold;
    state_.Demux.FormatContext = OpenInput(file, input_);
    if (!state_.Demux.FormatContext) return;
    index_ = FirstAudioStream(state_.Demux.FormatContext);
    if (keepDevice) {
      opened_ = OpenStreamComponent(state_, index_) == 0;
      return;
    }
    state_.Paused.store(1);  // the device's own callbacks play silence meanwhile
    opened_ = OpenStreamComponent(state_, index_) == 0;
    if (!opened_) return;
    sdl::SDL_CloseAudioDevice(state_.Audio.Device);
    state_.Audio.Device = 0;
    state_.Paused.store(0);
    for (AVPacketPtr& p : ReadStreamPackets(file, index_, maxPackets))
      Put(state_.Audio.Queue, *p, state_.FlushPacket);
  }
  ~TAudioRig() {
    if (opened_) CloseStreamComponent(state_, index_);
    state_.Demux.FormatContext = nullptr;
  }
  bool Opened() const { return opened_; }
  int Index() const { return index_; }
  TFakeHost& Player() { return player_; }
  PlaybackState& State() { return state_; }

  // What one device callback of Bytes delivers (the buffer starts dirty).
  std::vector<std::int16_t> Play(int bytes) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes) / 2, 0x5555);
    AudioCallback(&state_, reinterpret_cast<Uint8*>(out.data()), bytes);
    return out;
  }

 private:
  TFakeHost player_;
  AVInputContextPtr input_;
  PlaybackState state_;
  int index_ = -1;
  bool opened_ = false;
};

// The samples of a PCM file: its packets' bytes.
template <typename T>
std::vector<T> PcmSamples(const std::string& file, std::size_t count) {
  std::vector<T> samples;
  for (const AVPacketPtr& p : ReadStreamPackets(file, 0, 1000)) {
    const std::size_t n = static_cast<std::size_t>(p->size) / sizeof(T);
    const std::size_t at = samples.size();
    samples.resize(at + n);
    std::memcpy(samples.data() + at, p->data, n * sizeof(T));
    if (samples.size() >= count) break;
  }
  samples.resize(count);
  return samples;
}

std::int16_t FloatToS16(float f) {
  const long v = std::lrintf(f * 32768.0f);
  return static_cast<std::int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

constexpr int kCallbackBytes = 16384;  // ~93 ms of 44.1 kHz stereo

TEST_F(AudioOutputTest, VolumeAndMuteApplyToTheDecodedSamples) {
  const std::string file = Fixture("audio_s16.wav");
  const std::vector<std::int16_t> source = PcmSamples<std::int16_t>(file, kCallbackBytes / 2);
  struct TCase {
    int Volume;
    bool Mute;
  } const cases[] = {{128, false}, {64, false}, {0, false}, {128, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE("volume " + std::to_string(c.Volume) + (c.Mute ? " muted" : ""));
    TAudioRig rig(file);
    ASSERT_TRUE(rig.Opened());
    PlaybackState& state = rig.State();
    EXPECT_EQ(state.Audio.SampleRate.load(), 44100);
    EXPECT_EQ(state.Audio.Channels.load(), 2);
    state.Audio.ShowWaveform.store(1);
    rig.Player().SetAudioVolume(c.Volume);
    rig.Player().SetMute(c.Mute);
    const std::vector<std::int16_t> out = rig.Play(kCallbackBytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int expected = c.Mute ? 0 : source[i] * c.Volume / 128;
      wrong += out[i] != expected;
    }
    EXPECT_EQ(wrong, 0u);
    // Muted or not, the samples were decoded: clock and waveform move on.
    EXPECT_NEAR(GetAudioClock(state), kCallbackBytes / (44100.0 * 4), 1e-9);
    EXPECT_EQ(state.Audio.WaveIndex.load() * 2, kCallbackBytes + PendingAudioBytes(state));
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < source.size(); ++i) unlike += state.Audio.WaveSamples[i].load() != source[i];
    EXPECT_EQ(unlike, 0u);
  }
}

TEST_F(AudioOutputTest, PausedOrAbortedPlaysSilenceAndKeepsThePackets) {
  TAudioRig rig(Fixture("audio_s16.wav"));
  ASSERT_TRUE(rig.Opened());
  PlaybackState& state = rig.State();
  const int queued = state.Audio.Queue.PacketCount.load();
  state.Paused.store(1);
  for (std::int16_t s : rig.Play(4096)) ASSERT_EQ(s, 0);
  EXPECT_EQ(state.Audio.Queue.PacketCount.load(), queued);
  EXPECT_EQ(GetAudioClock(state), 0.0);

  state.Paused.store(0);
  Abort(state.Audio.Queue);
  for (std::int16_t s : rig.Play(4096)) ASSERT_EQ(s, 0);
  EXPECT_EQ(state.Audio.Queue.PacketCount.load(), queued);
}

TEST_F(AudioOutputTest, FloatSamplesAreConvertedToSigned16Bit) {
  const std::string file = Fixture("audio_f32.wav");
  const std::vector<float> source = PcmSamples<float>(file, kCallbackBytes / 2);
  TAudioRig rig(file);
  ASSERT_TRUE(rig.Opened());
  const std::vector<std::int16_t> out = rig.Play(kCallbackBytes);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - FloatToS16(source[i])) > 1;
  EXPECT_EQ(wrong, 0u);
  // 4 bytes in, 2 out per sample: the clock follows what is played.
  EXPECT_NEAR(GetAudioClock(rig.State()), kCallbackBytes / (44100.0 * 4), 1e-9);
}

TEST_F(AudioOutputTest, AFrameTooBigForTheBufferIsConvertedInParts) {
  const std::string file = Fixture("audio_f32.wav");
  // The whole file as one packet: the decoder makes one frame of it, whose
  // 16-bit form (352800 bytes) does not fit the 288000-byte buffer.
  std::vector<std::uint8_t> bytes;
  for (const AVPacketPtr& p : ReadStreamPackets(file, 0, 1000)) bytes.insert(bytes.end(), p->data, p->data + p->size);
  const int outBytes = static_cast<int>(bytes.size() / 2);
  ASSERT_GT(outBytes, kAudioBufferSize);
  std::vector<float> source(bytes.size() / sizeof(float));
  std::memcpy(source.data(), bytes.data(), bytes.size());

  TAudioRig rig(file, 0);
  ASSERT_TRUE(rig.Opened());
  AVPacketPtr whole(ff::av_packet_alloc());
  ASSERT_EQ(ff::av_new_packet(whole.get(), static_cast<int>(bytes.size())), 0);
  std::memcpy(whole->data, bytes.data(), bytes.size());
  whole->pts = 0;
  Put(rig.State().Audio.Queue, *whole, rig.State().FlushPacket);

  const std::vector<std::int16_t> out = rig.Play(outBytes);
  EXPECT_LE(rig.State().Audio.OutputSize.load(), kAudioBufferSize);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - FloatToS16(source[i])) > 1;
  EXPECT_EQ(wrong, 0u);
  EXPECT_NEAR(GetAudioClock(rig.State()), outBytes / (44100.0 * 4), 1e-9);
}

// After a precise seek the sound starts at the target sample: the flush
// marker carries the target, whole frames before it are passed over and the
// frame that holds it is cut, on the straight path (16-bit) and through the
// converter (float); the clock says the target plus what was played.
TEST_F(AudioOutputTest, AfterAPreciseSeekTheSoundStartsAtTheTargetSample) {
  struct TCase {
    const char* File;
    double TargetS;  // kNoDropBefore: a keyframe seek, nothing cut
  } const cases[] = {
      {"audio_s16.wav", kNoDropBefore}, {"audio_s16.wav", 0.0}, {"audio_s16.wav", 0.0107},
      {"audio_s16.wav", 0.2503},        {"audio_f32.wav", 0.0107}, {"audio_f32.wav", 0.2503},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + std::to_string(c.TargetS));
    const std::string file = Fixture(c.File);
    const bool isFloat = std::string(c.File) == "audio_f32.wav";
    const std::size_t skip = c.TargetS > 0 ? static_cast<std::size_t>(std::lround(c.TargetS * 44100)) * 2 : 0;
    const std::size_t count = skip + kCallbackBytes / 2;
    std::vector<std::int16_t> expected(count);
    if (isFloat) {
      const std::vector<float> source = PcmSamples<float>(file, count);
      for (std::size_t i = 0; i < count; ++i) expected[i] = FloatToS16(source[i]);
    } else {
      expected = PcmSamples<std::int16_t>(file, count);
    }
    TAudioRig rig(file, 0);
    ASSERT_TRUE(rig.Opened());
    PlaybackState& state = rig.State();
    // As the read thread after a seek: the target, the marker, the packets.
    state.Demux.DropBefore.store(c.TargetS);
    Put(state.Audio.Queue, state.FlushPacket, state.FlushPacket);
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 200)) Put(state.Audio.Queue, *p, state.FlushPacket);

    const std::vector<std::int16_t> out = rig.Play(kCallbackBytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - expected[skip + i]) > 1;
    EXPECT_EQ(wrong, 0u);
    const double start = c.TargetS > 0 ? static_cast<double>(skip / 2) / 44100 : 0;
    EXPECT_NEAR(GetAudioClock(state), start + kCallbackBytes / (44100.0 * 4), 1e-6);
  }
}

// Decodes the file's first audio packets independently (stereo down-mix
// where the decoder offers it) into interleaved signed 16-bit samples.
std::vector<std::int16_t> ReferenceDecode(const std::string& file, int index, std::size_t count, int& channels) {
  AVInputContextPtr input;
  AVFormatContext* ic = OpenInput(file, input);
  AVCodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  ff::avcodec_parameters_to_context(ctx.get(), ic->streams[index]->codecpar);
  AVDictionaryOwner options;
  options.Set("downmix", "stereo");
  EXPECT_GE(ff::avcodec_open2(ctx.get(), ff::avcodec_find_decoder(ctx->codec_id), options.Get()), 0);
  AVFramePtr frame(ff::av_frame_alloc());
  std::vector<std::int16_t> out;
  for (AVPacketPtr& p : ReadStreamPackets(file, index, 1000)) {
    ff::avcodec_send_packet(ctx.get(), p.get());
    while (ff::avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      channels = frame->ch_layout.nb_channels;
      for (int s = 0; s < frame->nb_samples; ++s)
        for (int c = 0; c < channels; ++c)
          out.push_back(FloatToS16(reinterpret_cast<const float*>(frame->extended_data[c])[s]));
    }
    if (out.size() >= count) break;
  }
  out.resize(count);
  return out;
}

TEST_F(AudioOutputTest, PlanarDecodersAreInterleavedAtTheDeviceChannelCount) {
  struct TCase {
    const char* File;
    int Rate;
  } const cases[] = {{"audio.mp3", 44100}, {"audio_ac3_51.ac3", 48000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TAudioRig rig(Fixture(c.File));
    ASSERT_TRUE(rig.Opened());
    PlaybackState& state = rig.State();
    // 5.1 AC-3 is mixed down to stereo by its decoder; the device follows.
    EXPECT_EQ(state.Audio.Channels.load(), 2);
    EXPECT_EQ(state.Audio.SampleRate.load(), c.Rate);
    int channels = 0;
    const std::vector<std::int16_t> expected = ReferenceDecode(Fixture(c.File), rig.Index(), kCallbackBytes / 2, channels);
    EXPECT_EQ(channels, 2);
    const std::vector<std::int16_t> out = rig.Play(kCallbackBytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - expected[i]) > 1;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(AudioOutputTest, ClosingTheStreamWhileTheCallbackWaitsForPacketsReturns) {
  TAudioRig rig(Fixture("audio_s16.wav"), 0, /*keepDevice=*/true);
  ASSERT_TRUE(rig.Opened());
  PlaybackState& state = rig.State();
  // The running device asks for sound; the empty queue makes it wait.
  ASSERT_TRUE(ServeUntil([&] { return rig.State().Audio.CallbackTime.load() != 0; }));
  auto closing = std::async(std::launch::async, [&] { CloseStreamComponent(state, rig.Index()); });
  const bool returned = closing.wait_for(10s) == std::future_status::ready;
  if (!returned) Abort(state.Audio.Queue);
  closing.get();
  EXPECT_TRUE(returned);
  EXPECT_EQ(state.Audio.Device, 0u);
  EXPECT_EQ(state.Audio.StreamIndex.load(), -1);
}

// With a picture stream the first sound waits for the first picture and for
// the play thread's window and texture, also when the first callback comes
// before any packet: left to wait for that packet, it gave the first sound
// before any picture existed. At 4K making the texture takes 35 ms, which
// the sound ran ahead by.
TEST_F(AudioOutputTest, NoSoundIsGivenBeforeTheFirstPictureEvenFromAnEmptyQueue) {
  const std::string file = Fixture("audio_s16.wav");
  TAudioRig rig(file, 0);
  ASSERT_TRUE(rig.Opened());
  PlaybackState& state = rig.State();
  // Stands for the picture stream: the wait asks only whether there is one.
  state.Video.Stream.store(state.Audio.Stream.load());

  auto first = std::async(std::launch::async, [&] { return rig.Play(4096); });
  const bool returned = first.wait_for(10s) == std::future_status::ready;
  if (!returned) Abort(state.Audio.Queue);  // it waits for a packet: let it go
  const std::vector<std::int16_t> out = first.get();
  EXPECT_TRUE(returned) << "the callback waited for the first packet";
  EXPECT_TRUE(Silent(out));
  EXPECT_FALSE(std::isfinite(state.Audio.HeardOffset.load())) << "no sound heard yet";
  EXPECT_EQ(state.Audio.HeardSerial.load(), -1);

  if (returned) {
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 50)) Put(state.Audio.Queue, *p, state.FlushPacket);
    EXPECT_TRUE(Silent(rig.Play(4096))) << "packets, but no picture yet";
    state.Video.QueuedSerial.store(state.Audio.Serial);
    EXPECT_TRUE(Silent(rig.Play(4096))) << "a picture, but no window for it yet";
    state.Presenter.SurfaceReady.store(true);
    EXPECT_FALSE(Silent(rig.Play(4096)));
    EXPECT_TRUE(std::isfinite(state.Audio.HeardOffset.load()));
    EXPECT_EQ(state.Audio.HeardSerial.load(), state.Audio.Serial) << "the play thread hears of the first sound";
  }
  state.Video.Stream.store(nullptr);
}

// After a seek the sound of the new position waits for its first picture
// (at most 300 ms; never for an attached picture), and the play thread hears
// of the new position only with its sound.
TEST_F(AudioOutputTest, AfterASeekTheSoundWaitsForThePositionsFirstPicture) {
  const std::string file = Fixture("audio_s16.wav");
  struct TCase {
    const char* Name;
    bool AttachedPicture;
    bool PictureComes;
    bool Held;  // the new position's sound waits at first
  } const cases[] = {
      {"its picture comes", false, true, true},
      {"no picture within the wait", false, false, true},
      {"an attached picture", true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAudioRig rig(file, 20);
    ASSERT_TRUE(rig.Opened());
    PlaybackState& state = rig.State();
    // The picture stream, on a context of its own.
    AVInputContextPtr pictures(ff::avformat_alloc_context());
    ASSERT_TRUE(pictures);
    AVStream* video = ff::avformat_new_stream(pictures.get(), nullptr);
    ASSERT_NE(video, nullptr);
    if (c.AttachedPicture) video->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    state.Video.Stream.store(video);
    state.Video.QueuedSerial.store(0);
    state.Presenter.SurfaceReady.store(true);
    EXPECT_FALSE(Silent(rig.Play(2048))) << "the start's picture is queued";
    EXPECT_EQ(state.Audio.HeardSerial.load(), 0);
    // Part of a frame stays to be played: the callback that takes the seek's
    // marker gives that old sound first, which is not the new position's.
    ASSERT_GT(PendingAudioBytes(state), 0);

    // The read thread's part of a seek: queue flushed, marker, new packets.
    Flush(state.Audio.Queue);
    state.Demux.FlushSerial.store(1);
    Put(state.Audio.Queue, state.FlushPacket, state.FlushPacket);
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 20)) Put(state.Audio.Queue, *p, state.FlushPacket);
    // What was decoded before the seek plays out; then the marker is taken.
    for (int i = 0; i < 20 && state.Audio.Serial != 1; ++i) rig.Play(4096);
    ASSERT_EQ(state.Audio.Serial, 1);
    const std::vector<std::int16_t> next = rig.Play(4096);
    EXPECT_EQ(Silent(next), c.Held);
    EXPECT_EQ(state.Audio.HeardSerial.load(), c.Held ? 0 : 1);
    if (c.Held) {
      if (c.PictureComes)
        state.Video.QueuedSerial.store(1);
      else
        std::this_thread::sleep_for(350ms);
      EXPECT_FALSE(Silent(rig.Play(4096)));
      EXPECT_EQ(state.Audio.HeardSerial.load(), 1) << "the seek's picture hears of its sound";
    }
    state.Video.Stream.store(nullptr);
  }
}

TEST_F(AudioOutputTest, TheWaveformRingWraps) {
  PlaybackState state;
  state.Audio.WaveIndex.store(131000);
  std::vector<std::int16_t> samples(100);
  for (int i = 0; i < 100; ++i) samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
  UpdateWaveform(state, samples.data(), 200);
  EXPECT_EQ(state.Audio.WaveSamples[131000].load(), 1);
  EXPECT_EQ(state.Audio.WaveSamples[131071].load(), 72);
  EXPECT_EQ(state.Audio.WaveSamples[0].load(), 73);
  EXPECT_EQ(state.Audio.WaveSamples[27].load(), 100);
  EXPECT_EQ(state.Audio.WaveSamples[28].load(), 0);
  EXPECT_EQ(state.Audio.WaveIndex.load(), 28);
}

}  // namespace
}  // namespace kst::test::stream
