// Playback speed on the sound: the device callback of an engine opened on a
// 1 kHz tone, driven by hand (the device stays paused), gives the tone
// stretched in time with its pitch kept, and the clock follows the speed.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

class SpeedTest : public EngineSuite {};

constexpr int kRate = 44100;   // the fixture's
constexpr int kChannels = 2;
constexpr int kCallbackBytes = 4096;  // 1024 samples: a device buffer
constexpr double kToneSeconds = 2.0;
constexpr double kToneHz = 1000.0;

// An engine on the tone whose read thread opened the audio stream and waits;
// every packet of the file is queued and the input marked ended, so the
// callback plays the whole tone and then silence. The engine's start of the
// device is swallowed: only the test calls back.
class TToneRig {
 public:
  TToneRig() {
    const std::string file = Fixture("tone_1k.wav");
    TPlaybackOptions options = OptionsFor(file);
    // Called by hand, not in real time: the clock is the end of what was given.
    options.SyncCorrection = scFrameThreshold;
    engine_ = TPlaybackEngine::Create(host_, options);
    if (!engine_) return;
    const auto start = sdl::SDL_PauseAudioDevice;
    sdl::SDL_PauseAudioDevice = [](SDL_AudioDeviceID, int) {};
    opened_ = engine_->Start(/*holdReading=*/true) && engine_->WaitOpened();
    sdl::SDL_PauseAudioDevice = start;
    const int index = engine_->StreamIndex(TStreamKind::Audio);
    opened_ = opened_ && index >= 0 && engine_->Audio().Stream();
    if (!opened_) return;
    for (AVPacketPtr& p : ReadStreamPackets(file, index, 1000)) engine_->Audio().Queue().Put(*p);
    engine_->Control().SetInputEnded(true);
  }
  ~TToneRig() {
    if (engine_) engine_->Close();
  }
  bool Opened() const { return opened_; }
  TPlaybackEngine& Engine() { return *engine_; }

  // One device buffer; appends its left channel to Left. False once it was
  // all silence after some sound.
  bool Play(std::vector<std::int16_t>& left) {
    std::vector<std::int16_t> out(kCallbackBytes / 2, 0x5555);
    TAudioOutput::Callback(&engine_->Audio(), reinterpret_cast<Uint8*>(out.data()), kCallbackBytes);
    bool sound = false;
    for (std::size_t i = 0; i < out.size(); i += kChannels) {
      left.push_back(out[i]);
      sound = sound || out[i] != 0;
    }
    return sound || left.size() <= out.size() / kChannels;
  }

 private:
  TFakeHost host_;
  std::unique_ptr<TPlaybackEngine> engine_;
  bool opened_ = false;
};

// The span of the tone in the output (samples from its first to its last
// loud sample) and its frequency, from the upward zero crossings of its
// middle (edges interpolated), away from the fade of its ends.
struct TToneMeasure {
  double Seconds = 0;
  double Hz = 0;
};
TToneMeasure MeasureTone(const std::vector<std::int16_t>& left) {
  constexpr int kLoud = 4000;  // the tone is at half scale (16384)
  const auto loud = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > kLoud; };
  const auto first = std::find_if(left.begin(), left.end(), loud);
  const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
  TToneMeasure m;
  if (first >= last) return m;
  const auto from = static_cast<std::size_t>(first - left.begin());
  const auto to = static_cast<std::size_t>(last - left.begin());
  m.Seconds = static_cast<double>(to - from) / kRate;
  const std::size_t margin = (to - from) / 10;
  double firstCrossing = -1, lastCrossing = -1;
  int crossings = 0;
  for (std::size_t i = from + margin; i + 1 < to - margin; ++i) {
    if (left[i] < 0 && left[i + 1] >= 0) {
      const double at = static_cast<double>(i) + static_cast<double>(-left[i]) / (left[i + 1] - left[i]);
      if (firstCrossing < 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  if (crossings > 1) m.Hz = (crossings - 1) / ((lastCrossing - firstCrossing) / kRate);
  return m;
}

TEST_F(SpeedTest, TheToneKeepsItsPitchAndLastsOneOverTheSpeed) {
  for (const double speed : {0.5, 1.5, 2.0, 0.25}) {
    TToneRig rig;
    ASSERT_TRUE(rig.Opened());
    rig.Engine().SetSpeed(speed);
    std::vector<std::int16_t> left;
    const int most = static_cast<int>(kToneSeconds / speed * kRate / 1024) + 40;
    for (int i = 0; i < most && rig.Play(left); ++i) {
    }
    const TToneMeasure m = MeasureTone(left);
    EXPECT_NEAR(m.Hz, kToneHz, kToneHz * 0.01) << "speed " << speed;
    EXPECT_NEAR(m.Seconds, kToneSeconds / speed, kToneSeconds / speed * 0.02) << "speed " << speed;
  }
}

// The clock (the end of what was given, less what waits in the output
// buffer) runs at the speed of the sound given: a change mid-play moves it
// by no more than a buffer's worth more or less than either speed would,
// and it never steps back.
TEST_F(SpeedTest, ASpeedChangeMidPlayMovesTheClockSmoothly) {
  struct TCase {
    double From, To;
  } const cases[] = {{1.0, 2.0}, {2.0, 0.5}, {0.5, 1.0}};
  constexpr double kBuffer = 1024.0 / kRate;  // s of playing time per callback
  for (const TCase& c : cases) {
    TToneRig rig;
    ASSERT_TRUE(rig.Opened());
    TMasterClock& clock = rig.Engine().Clock();
    rig.Engine().SetSpeed(c.From);
    std::vector<std::int16_t> left;
    for (int i = 0; i < 10; ++i) rig.Play(left);
    double before = clock.AudioClock();
    rig.Engine().SetSpeed(c.To);
    for (int i = 0; i < 20; ++i) {
      rig.Play(left);
      const double now = clock.AudioClock();
      const double step = now - before;
      EXPECT_GE(step, kBuffer * std::min(c.From, c.To) - kBuffer) << c.From << " -> " << c.To << " at " << i;
      EXPECT_LE(step, kBuffer * std::max(c.From, c.To) + kBuffer) << c.From << " -> " << c.To << " at " << i;
      before = now;
    }
    // Settled at the new speed.
    rig.Play(left);
    EXPECT_NEAR(clock.AudioClock() - before, kBuffer * c.To, 0.002) << c.From << " -> " << c.To;
  }
}

// The heard clock at a speed: a callback at wall time 100 s gave sound ending
// 21 ms into its buffer at 5.0 s of the stream; that sound plays at Rate,
// so the clock runs Rate stream seconds per second up to its end. The
// pictures follow it plus the audio delay (wall seconds, so times the rate),
// and the sync statistics see the delay as it was given.
TEST_F(SpeedTest, TheHeardClockRunsAtTheSpeedOfItsSoundAndThePicturesFollowItPlusTheDelay) {
  struct TCase {
    double Rate, Now, DelaySeconds;
    double Heard;
  } const cases[] = {
      {2.0, 100.0, 0.0, 4.958},       {2.0, 100.0105, 0.0, 4.979}, {0.5, 100.0, 0.0, 4.9895},
      {0.5, 100.021, 0.0, 5.0},       {2.0, 103.0, 0.0, 5.0},      {1.0, 100.0, 0.2, 4.979},
      {2.0, 100.0, -0.2, 4.958},
  };
  for (const TCase& c : cases) {
    const THeardClock heard = AnchorHeardClock(5.0, 0.021, 0.0, 100.0, c.Rate);
    EXPECT_NEAR(HeardAt(heard, c.Now), c.Heard, 1e-9) << c.Rate << " at " << c.Now;

    TControl control;
    TMasterClock clock(control, 0, scPerPicture, nullptr);
    clock.SetAudio(true);
    clock.SetAudioDelay(c.DelaySeconds);
    clock.AnchorHeard(5.0, 0.021, WallClockSeconds(), 0, c.Rate);
    EXPECT_DOUBLE_EQ(clock.MasterRate(), c.Rate);
    // Read a moment apart on the running clock.
    EXPECT_NEAR(clock.MasterClock() - clock.AudioClock(), c.DelaySeconds * c.Rate, 0.001) << c.Rate;
  }
}

}  // namespace
}  // namespace kst::test::stream
