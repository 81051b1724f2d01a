// Audio output: the device callback of an engine opened on a fixture, driven
// by hand while the engine's read thread waits before reading and its device
// stays paused (no device thread competes), and the waveform ring.
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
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

// A device opens paused; while this lives the engine's start of it is
// swallowed, so the device never calls back and the test alone plays the
// device's part.
class TDeviceKeptPaused {
 public:
  TDeviceKeptPaused() : start_(sdl::SDL_PauseAudioDevice) {
    sdl::SDL_PauseAudioDevice = [](SDL_AudioDeviceID, int) {};
  }
  ~TDeviceKeptPaused() { sdl::SDL_PauseAudioDevice = start_; }
  TDeviceKeptPaused(const TDeviceKeptPaused&) = delete;
  TDeviceKeptPaused& operator=(const TDeviceKeptPaused&) = delete;

 private:
  decltype(sdl::SDL_PauseAudioDevice) start_;
};

// An engine on File whose audio stream the read thread opened and which
// then waits before reading, with the packets of its first MaxPackets queued
// by the test. Requests must stay within them: with the queue empty the
// callback waits for the read thread, as it should.
class TAudioRig {
 public:
  explicit TAudioRig(const std::string& file, int maxPackets = 200, bool keepDevice = false) {
    TPlaybackOptions options = OptionsFor(file);
    // The callback is called here by hand, not by a device playing in real
    // time: the clock is read as the end of what was given.
    options.SyncCorrection = scFrameThreshold;
    engine_ = TPlaybackEngine::Create(player_, options);
    if (!engine_) return;
    {
      std::unique_ptr<TDeviceKeptPaused> paused;
      if (!keepDevice) paused = std::make_unique<TDeviceKeptPaused>();
      opened_ = engine_->Start(/*holdReading=*/true) && engine_->WaitOpened();
    }
    index_ = engine_->StreamIndex(TStreamKind::Audio);
    opened_ = opened_ && index_ >= 0 && Audio().Stream();
    if (!opened_) return;
    for (AVPacketPtr& p : ReadStreamPackets(file, index_, maxPackets)) Audio().Queue().Put(*p);
  }
  ~TAudioRig() {
    if (engine_) engine_->Close();
  }
  bool Opened() const { return opened_; }
  int Index() const { return index_; }
  TFakeHost& Player() { return player_; }
  TPlaybackEngine& Engine() { return *engine_; }
  TAudioOutput& Audio() { return engine_->Audio(); }
  TMasterClock& Clock() { return engine_->Clock(); }
  TControl& Control() { return engine_->Control(); }

  // What one device callback of Bytes delivers (the buffer starts dirty).
  std::vector<std::int16_t> Play(int bytes) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes) / 2, 0x5555);
    TAudioOutput::Callback(&Audio(), reinterpret_cast<Uint8*>(out.data()), bytes);
    return out;
  }

 private:
  TFakeHost player_;
  std::unique_ptr<TPlaybackEngine> engine_;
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
    EXPECT_EQ(rig.Clock().SampleRate(), 44100);
    EXPECT_EQ(rig.Clock().Channels(), 2);
    TWaveform& waveform = rig.Audio().Waveform();
    waveform.SetShown(true);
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
    EXPECT_NEAR(rig.Clock().AudioClock(), kCallbackBytes / (44100.0 * 4), 1e-9);
    EXPECT_EQ(waveform.Index() * 2, kCallbackBytes + rig.Clock().PendingBytes());
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < source.size(); ++i) unlike += waveform.Sample(static_cast<std::int64_t>(i)) != source[i];
    EXPECT_EQ(unlike, 0u);
  }
}

TEST_F(AudioOutputTest, PausedOrAbortedPlaysSilenceAndKeepsThePackets) {
  TAudioRig rig(Fixture("audio_s16.wav"));
  ASSERT_TRUE(rig.Opened());
  TPacketQueue& queue = rig.Audio().Queue();
  const int queued = queue.PacketCount();
  ASSERT_GT(queued, 0);
  rig.Control().SetPaused(true);
  EXPECT_TRUE(Silent(rig.Play(4096)));
  EXPECT_EQ(queue.PacketCount(), queued);
  EXPECT_EQ(rig.Clock().AudioClock(), 0.0);

  rig.Control().SetPaused(false);
  queue.Abort();
  EXPECT_TRUE(Silent(rig.Play(4096)));
  EXPECT_EQ(queue.PacketCount(), queued);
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
  EXPECT_NEAR(rig.Clock().AudioClock(), kCallbackBytes / (44100.0 * 4), 1e-9);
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
  rig.Audio().Queue().Put(*whole);

  // The first callback takes the first part: what it leaves of that part
  // plus what it gave is the part, which fits the buffer.
  constexpr int kFirst = 4096;
  std::vector<std::int16_t> out = rig.Play(kFirst);
  EXPECT_GT(rig.Clock().PendingBytes(), 0);
  EXPECT_LE(kFirst + rig.Clock().PendingBytes(), kAudioBufferSize);
  const std::vector<std::int16_t> rest = rig.Play(outBytes - kFirst);
  out.insert(out.end(), rest.begin(), rest.end());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - FloatToS16(source[i])) > 1;
  EXPECT_EQ(wrong, 0u);
  EXPECT_NEAR(rig.Clock().AudioClock(), outBytes / (44100.0 * 4), 1e-9);
}

// After a precise seek the sound starts at the target sample: the flush
// mark carries the target, whole frames before it are passed over and the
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
    // As the read thread after a seek: the mark with the target, the packets.
    TPacketQueue& queue = rig.Audio().Queue();
    queue.PutFlush(TFlushMark{rig.Control().PositionSerial(), c.TargetS});
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 200)) queue.Put(*p);

    const std::vector<std::int16_t> out = rig.Play(kCallbackBytes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += std::abs(out[i] - expected[skip + i]) > 1;
    EXPECT_EQ(wrong, 0u);
    const double start = c.TargetS > 0 ? static_cast<double>(skip / 2) / 44100 : 0;
    EXPECT_NEAR(rig.Clock().AudioClock(), start + kCallbackBytes / (44100.0 * 4), 1e-6);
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
    // 5.1 AC-3 is mixed down to stereo by its decoder; the device follows.
    EXPECT_EQ(rig.Clock().Channels(), 2);
    EXPECT_EQ(rig.Clock().SampleRate(), c.Rate);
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
  const std::string file = Fixture("audio_s16.wav");
  TAudioRig rig(file, 4, /*keepDevice=*/true);
  ASSERT_TRUE(rig.Opened());
  TAudioOutput& audio = rig.Audio();
  // The running device plays the few packets, then its callback waits in
  // the empty queue for the read thread: no callback comes meanwhile.
  ASSERT_TRUE(ServeUntil([&] { return audio.Queue().PacketCount() == 0; }));
  std::int64_t seen = -1;
  ASSERT_TRUE(ServeUntil([&] {
    const std::int64_t calledAt = audio.Waveform().CallbackTime();
    if (calledAt == seen) return true;
    seen = calledAt;
    std::this_thread::sleep_for(150ms);  // several device periods
    return false;
  }));
  auto closing = std::async(std::launch::async, [&] { audio.Close(); });
  const bool returned = closing.wait_for(10s) == std::future_status::ready;
  if (!returned) audio.Queue().Abort();
  closing.get();
  EXPECT_TRUE(returned);
  EXPECT_EQ(audio.Stream(), nullptr);
  EXPECT_FALSE(rig.Clock().HasAudio());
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
  TMasterClock& clock = rig.Clock();
  // Stands for the picture stream: the wait asks only whether there is one.
  clock.SetVideo(true);

  auto first = std::async(std::launch::async, [&] { return rig.Play(4096); });
  const bool returned = first.wait_for(10s) == std::future_status::ready;
  if (!returned) rig.Audio().Queue().Abort();  // it waits for a packet: let it go
  const std::vector<std::int16_t> out = first.get();
  EXPECT_TRUE(returned) << "the callback waited for the first packet";
  EXPECT_TRUE(Silent(out));
  EXPECT_FALSE(clock.HeardClockRunning()) << "no sound heard yet";
  EXPECT_EQ(clock.HeardSerial(), -1);

  if (returned) {
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 50)) rig.Audio().Queue().Put(*p);
    EXPECT_TRUE(Silent(rig.Play(4096))) << "packets, but no picture yet";
    const int serial = rig.Control().PositionSerial();
    clock.PictureQueued(serial);
    EXPECT_TRUE(Silent(rig.Play(4096))) << "a picture, but no window for it yet";
    clock.SetSurfaceReady();
    EXPECT_FALSE(Silent(rig.Play(4096)));
    EXPECT_TRUE(clock.HeardClockRunning());
    EXPECT_EQ(clock.HeardSerial(), serial) << "the play thread hears of the first sound";
  }
  clock.SetVideo(false);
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
    TMasterClock& clock = rig.Clock();
    TPacketQueue& queue = rig.Audio().Queue();
    // Stands for the picture stream, with the start's picture queued and shown.
    clock.SetVideo(true, c.AttachedPicture);
    clock.PictureQueued(0);
    clock.SetSurfaceReady();
    EXPECT_FALSE(Silent(rig.Play(2048))) << "the start's picture is queued";
    EXPECT_EQ(clock.HeardSerial(), 0);
    // Part of a frame stays to be played: the callback that takes the seek's
    // mark gives that old sound first, which is not the new position's.
    ASSERT_GT(clock.PendingBytes(), 0);

    // The read thread's part of a seek: the position counted, the queue
    // cleared, the mark, the new packets.
    const int serial = rig.Control().NewPosition();
    ASSERT_EQ(serial, 1);
    queue.Clear();
    queue.PutFlush(TFlushMark{serial, kNoDropBefore});
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 20)) queue.Put(*p);
    // What was decoded before the seek plays out; then the mark is taken.
    const int queued = queue.PacketCount();
    for (int i = 0; i < 20 && queue.PacketCount() == queued; ++i) rig.Play(4096);
    ASSERT_LT(queue.PacketCount(), queued);
    const std::vector<std::int16_t> next = rig.Play(4096);
    EXPECT_EQ(Silent(next), c.Held);
    EXPECT_EQ(clock.HeardSerial(), c.Held ? 0 : 1);
    if (c.Held) {
      if (c.PictureComes)
        clock.PictureQueued(1);
      else
        std::this_thread::sleep_for(350ms);
      EXPECT_FALSE(Silent(rig.Play(4096)));
      EXPECT_EQ(clock.HeardSerial(), 1) << "the seek's picture hears of its sound";
    }
    clock.SetVideo(false);
  }
}

// Two seeks in quick succession: the decoder queues only the second one's
// picture. The sound of the first, held for a picture that never comes, is
// dropped, and the second one's plays from its own target once its picture
// is there (held the full wait and then played, it set the heard clock to
// the first seek's position).
TEST_F(AudioOutputTest, ASecondSeekDropsTheSoundTheFirstOneHeld) {
  const std::string file = Fixture("audio_s16.wav");
  constexpr double kSecondTarget = 0.2503;
  const std::size_t skip = static_cast<std::size_t>(std::lround(kSecondTarget * 44100)) * 2;
  const std::vector<std::int16_t> source = PcmSamples<std::int16_t>(file, skip + 2048);
  TAudioRig rig(file, 20);
  ASSERT_TRUE(rig.Opened());
  TMasterClock& clock = rig.Clock();
  TPacketQueue& queue = rig.Audio().Queue();
  clock.SetVideo(true);
  clock.PictureQueued(0);
  clock.SetSurfaceReady();
  EXPECT_FALSE(Silent(rig.Play(2048)));
  // The read thread's part of a seek to Target; its serial.
  const auto seek = [&](double target) {
    const int serial = rig.Control().NewPosition();
    queue.Clear();
    queue.PutFlush(TFlushMark{serial, target});
    for (AVPacketPtr& p : ReadStreamPackets(file, rig.Index(), 40)) queue.Put(*p);
    return serial;
  };

  ASSERT_EQ(seek(0.0), 1);
  const int queued = queue.PacketCount();
  for (int i = 0; i < 20 && queue.PacketCount() == queued; ++i) rig.Play(4096);
  ASSERT_LT(queue.PacketCount(), queued);
  EXPECT_TRUE(Silent(rig.Play(4096))) << "the first seek's sound waits for its picture";
  ASSERT_GT(clock.PendingBytes(), 0);

  ASSERT_EQ(seek(kSecondTarget), 2);
  clock.PictureQueued(2);
  const std::vector<std::int16_t> out = rig.Play(4096);
  EXPECT_EQ(clock.HeardSerial(), 2);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != source[skip + i];
  EXPECT_EQ(wrong, 0u) << "not the second seek's sound from its target";
  clock.SetVideo(false);
}

TEST_F(AudioOutputTest, TheWaveformRingWraps) {
  auto waveform = std::make_unique<TWaveform>();
  // Fills the ring up to 72 samples before its end.
  const std::vector<std::int16_t> lead(131000, -1);
  waveform->Write(lead.data(), static_cast<int>(lead.size() * 2));
  ASSERT_EQ(waveform->Index(), 131000);
  std::vector<std::int16_t> samples(100);
  for (int i = 0; i < 100; ++i) samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
  waveform->Write(samples.data(), 200);
  EXPECT_EQ(waveform->Sample(131000), 1);
  EXPECT_EQ(waveform->Sample(131071), 72);
  EXPECT_EQ(waveform->Sample(0), 73);
  EXPECT_EQ(waveform->Sample(27), 100);
  EXPECT_EQ(waveform->Sample(28), -1);
  EXPECT_EQ(waveform->Index(), 28);
}

}  // namespace
}  // namespace kst::test::stream
