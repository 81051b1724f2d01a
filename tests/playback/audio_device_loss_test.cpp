// The audio device goes away while a file plays (SDL's device-removed
// event): playback goes on at the device's pace on the silent output, and
// the host is told once, as when no device opens. The dummy driver's device
// is "removed" by its event, and then stopped, as a removed device would be.
#include <chrono>
#include <memory>
#include <string>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/master_clock.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

namespace kst::test::stream {
namespace {

using namespace std::chrono_literals;

class AudioDeviceLossTest : public EngineSuite {};

// While it lives, the devices the engine opens are noted.
class TDeviceNoted {
 public:
  TDeviceNoted() : open_(sdl::SDL_OpenAudioDevice) {
    opened_ = 0;
    real_ = open_;
    sdl::SDL_OpenAudioDevice = [](const char* name, int capture, const SDL_AudioSpec* want, SDL_AudioSpec* have,
                                  int changes) {
      opened_ = real_(name, capture, want, have, changes);
      return opened_;
    };
  }
  ~TDeviceNoted() { sdl::SDL_OpenAudioDevice = open_; }
  TDeviceNoted(const TDeviceNoted&) = delete;
  TDeviceNoted& operator=(const TDeviceNoted&) = delete;
  SDL_AudioDeviceID Opened() const { return opened_; }

 private:
  decltype(sdl::SDL_OpenAudioDevice) open_;
  static inline decltype(sdl::SDL_OpenAudioDevice) real_ = nullptr;
  static inline SDL_AudioDeviceID opened_ = 0;
};

void PushRemoved(SDL_AudioDeviceID which, bool capture) {
  SDL_Event event{};
  event.adevice.type = SDL_AUDIODEVICEREMOVED;
  event.adevice.which = which;
  event.adevice.iscapture = capture ? 1 : 0;
  sdl::SDL_PushEvent(&event);
}

TEST_F(AudioDeviceLossTest, PlaybackGoesOnWithoutSoundWhenItsDeviceIsRemoved) {
  const std::string told = "No audio device (it was removed): playing without sound.";
  struct TCase {
    const char* Name;
    int OtherDevice;  // added to the playing device's number
    bool Capture;
    bool Ours;        // the playing device is the one removed
  } const cases[] = {
      {"the playing device", 0, false, true},
      {"another device", 1000, false, false},
      {"a capture device of that number", 0, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeHost host;
    std::unique_ptr<TPlaybackEngine> engine;
    SDL_AudioDeviceID device = 0;
    {
      TDeviceNoted noted;
      engine = TPlaybackEngine::Open(host, OptionsFor(Fixture("audio_s16.wav")), /*holdReading=*/false);
      device = noted.Opened();
    }
    ASSERT_TRUE(engine);
    ASSERT_NE(device, 0u);
    ASSERT_FALSE(engine->PlayingWithoutSound());
    TMasterClock& clock = engine->Clock();
    ASSERT_TRUE(ServeUntil([&] { return clock.AudioClock() > 0.1; }));

    // Twice, as a driver may report it: it is handled once.
    PushRemoved(device + static_cast<SDL_AudioDeviceID>(c.OtherDevice), c.Capture);
    PushRemoved(device + static_cast<SDL_AudioDeviceID>(c.OtherDevice), c.Capture);
    // The device no longer calls: only another output keeps the clock going.
    if (c.Ours) sdl::SDL_PauseAudioDevice(device, 1);
    const double removedAt = clock.AudioClock();

    EXPECT_EQ(engine->PlayingWithoutSound(), c.Ours);
    EXPECT_EQ(host.Count(told), c.Ours ? 1u : 0u);
    EXPECT_TRUE(ServeUntil([&] { return clock.AudioClock() > removedAt + 0.3; }, 5s))
        << "the sound stopped at " << removedAt << " s";
    engine->Close();
    EXPECT_FALSE(engine->PlayingWithoutSound());
  }
}

}  // namespace
}  // namespace kst::test::stream
