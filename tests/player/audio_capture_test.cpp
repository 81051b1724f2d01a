// Volume and mute as the sound device receives them: SDL's disk audio
// driver writes what the engine hands the device into a file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/player/custom_player.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;

namespace {

// The captured signed 16-bit samples.
std::vector<std::int16_t> ReadCapture(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int16_t> samples;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
  return samples;
}

TEST(AudioCapture, TheDeviceReceivesTheFileAtItsVolumeOrSilenceWhenMuted) {
  test::UseHeadlessSdl();
  test::LoadSystemLibraries();
  const std::string dir = test::MakeTempDir("capture");
  struct TCase {
    int Volume;
    bool Mute;
  } const cases[] = {{128, false}, {64, false}, {128, true}};
  int fullPeak = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE("volume " + std::to_string(c.Volume) + (c.Mute ? " muted" : ""));
    const std::string capture = dir + "/" + std::to_string(c.Volume) + (c.Mute ? "m" : "") + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    TFFPlayer player;
    std::atomic<std::int64_t> duration{0}, position{-1};
    player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int, int, int&, int&) { duration = d; };
    player.OnPosition = [&](TCustomPlayer*, std::int64_t pts) { position = pts; };
    player.SetAudioVolume(c.Volume);
    player.SetMute(c.Mute);
    // audio_s16.wav: 2 s of a 440 Hz tone at half scale, stereo, 44.1 kHz.
    ASSERT_TRUE(player.Open(test::Fixture("audio_s16.wav"), 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return duration.load() > 0 && position.load() >= duration.load(); }));
    player.Stop(true);

    const std::vector<std::int16_t> samples = ReadCapture(capture);
    // The whole file reached the device: 2 s of 16-bit stereo at 44.1 kHz.
    EXPECT_GE(samples.size(), static_cast<std::size_t>(2 * 44100 * 2 * 0.95));
    int peak = 0;
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    if (c.Mute) {
      EXPECT_EQ(peak, 0);
    } else if (c.Volume == 128) {
      EXPECT_NEAR(peak, 16384, 200);
      fullPeak = peak;
    } else {
      EXPECT_NEAR(peak, fullPeak * c.Volume / 128, 2);
    }
  }
}

}  // namespace
