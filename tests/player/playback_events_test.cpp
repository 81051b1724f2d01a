// The component with a playing file: open failures, stream choice, which
// thread raises which event and in what order, the end of playback, seek
// targets, pause, and the sound the device receives. Headless (SDL's dummy
// drivers; the disk audio driver where the sound is checked), real time.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/video_decoder.h"
#include "support/player_with_engine.h"
#include "engine/util/main_thread.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;

namespace {

const std::string kEndOfFile = ": error or end of file";

class PlayerPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override {
    events.Attach(player);
    events.OnFileOpenHook = [this](std::int64_t duration, int, int, int&, int&) { openedDuration = duration; };
  }

  // Opens a fixture and waits for the play thread's psPlay.
  void OpenAndPlay(const std::string& name) {
    ASSERT_TRUE(player.Open(test::Fixture(name), 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psPlay) > 0; }));
  }
  // Until the exact duration has been reported and psEnd has come Count
  // times (the end may come with the last picture, just before the clock
  // reaches the duration).
  bool ServeUntilEndReported(std::size_t count) {
    return test::ServeUntil([&] {
      const auto p = events.Positions();
      return events.CountState(psEnd) >= count && !p.empty() && p.back() == openedDuration;
    });
  }
  bool ServeUntilPosition(std::int64_t atLeastUs) {
    return test::ServeUntil([&] {
      const auto p = events.Positions();
      return !p.empty() && p.back() >= atLeastUs;
    });
  }

  test::TPlayerWithEngine player;
  TEventRecorder events;
  std::int64_t openedDuration = kNoValue;
};

TEST_F(PlayerPlayback, FailedOpenKeepsTheReasonAndLeavesNothingRunning) {
  struct Case {
    std::string Path;
    bool DisableVideo;
    std::string Reason;  // after the file name
  };
  const Case cases[] = {
      {test::Fixture("no_such_file.mkv"), false, ": no such file or directory"},
      {test::Fixture("video_only.mkv"), true, ": could not open codecs, no stream to play."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    player.DisableVideo = c.DisableVideo;
    EXPECT_FALSE(player.Open(c.Path, 0));
    EXPECT_EQ(player.LastError(), c.Path + c.Reason);
    EXPECT_FALSE(player.Opened());
    EXPECT_EQ(sdl::SDL_WasInit(0), 0u) << "Open undoes its SDL start";
  }
  // The failures raised no state and no file-open event.
  EXPECT_EQ(events.Count(TEventRecorder::ekState), 0u);
  EXPECT_EQ(events.Count(TEventRecorder::ekFileOpen), 0u);
  // A failed open leaves the component ready for the next one.
  player.DisableVideo = false;
  OpenAndPlay("av_mkv.mkv");
  EXPECT_EQ(player.VideoStreamIndex(), 0);
}

TEST_F(PlayerPlayback, StreamChoiceFollowsTheWantedCountersAndDisableFlags) {
  struct Case {
    std::string Name;
    int WantedAudio;
    bool DisableAudio;
    int Video, Audio, Subtitle;
  };
  const Case cases[] = {
      // Subtitles first in the file; none is chosen by default.
      {"sub_first.mkv", 0, false, 1, 2, -1},
      // The second audio stream of the file.
      {"two_audio.mkv", 1, false, 0, 2, -1},
      {"av_mkv.mkv", 0, true, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    player.WantedAudioStream = c.WantedAudio;
    player.DisableAudio = c.DisableAudio;
    ASSERT_TRUE(player.Open(test::Fixture(c.Name), 0)) << player.LastError();
    EXPECT_EQ(player.VideoStreamIndex(), c.Video);
    EXPECT_EQ(player.AudioStreamIndex(), c.Audio);
    EXPECT_EQ(player.SubtitleStreamIndex(), c.Subtitle);
    player.Stop(true);
    // Closing resets the counters for the next file.
    EXPECT_EQ(player.WantedAudioStream, 0);
    EXPECT_EQ(player.WantedSubtitleStream, -1);
    EXPECT_EQ(player.AudioStreamIndex(), -1);
  }
}

TEST_F(PlayerPlayback, EventsArriveOnTheirThreadsInOrder) {
  const auto uiThread = std::this_thread::get_id();
  OpenAndPlay("av_mkv.mkv");
  ASSERT_TRUE(ServeUntilPosition(200000));
  player.Stop(true);
  // Stop waited for the play thread: its psStop is already recorded.
  const auto entries = events.Entries();
  const auto opened = std::find_if(entries.begin(), entries.end(),
                                   [](const auto& e) { return e.Kind == TEventRecorder::ekFileOpen; });
  ASSERT_NE(opened, entries.end());
  EXPECT_EQ(opened->Thread, uiThread);
  EXPECT_EQ(opened->Value, openedDuration);
  EXPECT_GT(openedDuration, 0);
  EXPECT_EQ(opened->Text, "320x240");

  const int play = events.FindState(psPlay);
  ASSERT_GT(play, opened - entries.begin());
  EXPECT_EQ(entries.back().Kind, TEventRecorder::ekState);
  EXPECT_EQ(entries.back().Value, psStop);
  EXPECT_EQ(events.CountState(psStop), 1u);
  // Every event but the hook comes on the user-interface thread, states included.
  for (const TEventRecorder::TEntry& e : entries) EXPECT_EQ(e.Thread, uiThread) << e.Kind << " " << e.Value;
  EXPECT_FALSE(player.Opened());
  EXPECT_EQ(sdl::SDL_WasInit(0), 0u) << "the play thread shut SDL down";
}

TEST_F(PlayerPlayback, SecondOpenStopsTheFirstAndDestroyIsSilent) {
  TEventRecorder localEvents;
  auto local = std::make_unique<TFFPlayer>();
  localEvents.Attach(*local);
  ASSERT_TRUE(local->Open(test::Fixture("av_mkv.mkv"), 0)) << local->LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return localEvents.CountState(psPlay) == 1; }));
  ASSERT_TRUE(local->Open(test::Fixture("audio_s16.wav"), 0)) << local->LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return localEvents.CountState(psPlay) == 2; }));
  ASSERT_TRUE(test::ServeUntil([&] { return !localEvents.Positions().empty(); }));
  // Destroy while the second file plays: no psStop from it.
  local.reset();
  EXPECT_EQ(localEvents.CountState(psStop), 1u);
  EXPECT_EQ(sdl::SDL_WasInit(0), 0u);

  const auto entries = localEvents.Entries();
  std::vector<std::size_t> order;  // first play, its stop, second open, second play
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.Kind == TEventRecorder::ekState && (e.Value == psPlay || e.Value == psStop)) order.push_back(i);
    if (e.Kind == TEventRecorder::ekFileOpen) order.push_back(i);
  }
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(entries[order[0]].Kind, TEventRecorder::ekFileOpen);
  EXPECT_EQ(entries[order[1]].Value, psPlay);
  EXPECT_EQ(entries[order[2]].Value, psStop);
  EXPECT_EQ(entries[order[3]].Kind, TEventRecorder::ekFileOpen);
  EXPECT_EQ(entries[order[4]].Value, psPlay);
}

// Two components in one program play at once: each has its own engine and
// play thread, and stopping one leaves the other playing, with SDL still up
// until the last one stops.
TEST_F(PlayerPlayback, TwoComponentsPlayAtOnceAndStoppingOneLeavesTheOther) {
  TEventRecorder otherEvents;
  TFFPlayer other;
  otherEvents.Attach(other);
  OpenAndPlay("av_mkv.mkv");
  ASSERT_TRUE(other.Open(test::Fixture("video_only.mkv"), 0)) << other.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return otherEvents.CountState(psPlay) == 1; }));
  ASSERT_TRUE(ServeUntilPosition(200000));
  ASSERT_TRUE(test::ServeUntil([&] {
    const auto p = otherEvents.Positions();
    return !p.empty() && p.back() >= 200000;
  }));
  player.Stop(true);
  EXPECT_EQ(events.CountState(psStop), 1u);
  EXPECT_FALSE(player.Opened());
  EXPECT_TRUE(other.Opened());
  EXPECT_NE(sdl::SDL_WasInit(SDL_INIT_VIDEO), 0u) << "the other component still uses SDL";
  // The other one plays on: its position keeps moving.
  const std::int64_t before = otherEvents.Positions().back();
  ASSERT_TRUE(test::ServeUntil([&] { return otherEvents.Positions().back() >= before + 300000; }));
  EXPECT_EQ(otherEvents.CountState(psStop), 0u);

  other.Stop(true);
  EXPECT_EQ(otherEvents.CountState(psStop), 1u);
  EXPECT_EQ(sdl::SDL_WasInit(0), 0u) << "the last one shut SDL down";
}

// Without a picture nothing shows or expires subtitles: none is opened with
// the file, and one switched in later is dropped as it comes, so playback
// still runs to its end.
TEST_F(PlayerPlayback, SubtitlesWithoutVideoAreNotOpenedAndNeverHoldPlayback) {
  player.DisableVideo = true;
  player.WantedSubtitleStream = 0;
  OpenAndPlay("sub_first.mkv");
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  EXPECT_EQ(player.SubtitleStreamIndex(), -1);
  player.SetSubtitleStreamIndex(0);
  EXPECT_EQ(player.SubtitleStreamIndex(), 0);
  player.Seek(0);  // read again, subtitles included
  EXPECT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }));
  TPlaybackEngine* engine = player.Engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(test::ServeUntil([&] { return engine->Subtitles().Output().Ring.Count() == 0; }));
}

// A short file is read whole at once, so the packets of a subtitle stream
// switched on later were passed over: the switch reads the input again from
// the position on screen, and the subtitle due at 1-2 s (a red block over the
// grey picture) shows without a seek of the host's.
TEST_F(PlayerPlayback, ASubtitleSwitchedOnWhilePlayingShowsAtOnce) {
  OpenAndPlay("dvdsub.mkv");
  ASSERT_TRUE(ServeUntilPosition(300000));
  ASSERT_EQ(player.SubtitleStreamIndex(), -1);
  std::int64_t onScreen = 0;
  player.CurrentPicture(onScreen);
  const std::size_t reportsBefore = events.Positions().size();
  player.SetSubtitleStreamIndex(2);
  ASSERT_EQ(player.SubtitleStreamIndex(), 2);
  ASSERT_TRUE(ServeUntilPosition(1500000));
  std::int64_t pts = 0;
  const TBitmap& picture = player.CurrentPicture(pts);
  ASSERT_FALSE(picture.Empty());
  EXPECT_GE(pts, 1200000);
  EXPECT_LT(pts, 2000000);
  // The block's centre, BGR.
  const std::uint8_t* pixel = picture.ScanLine(200) + 160 * 3;
  EXPECT_GT(pixel[2], 200) << "no subtitle on the picture";
  EXPECT_LT(pixel[1], 80);
  // Read again from the picture on screen: no jump back to the start.
  const auto positions = events.Positions();
  for (std::size_t i = reportsBefore; i < positions.size(); ++i) EXPECT_GE(positions[i], onScreen - 50000);
  player.Stop(true);
}

// A handler that throws is told through OnLog with its message, and the
// events and the playback go on; a log handler that throws leaves its
// failure as the last error.
TEST_F(PlayerPlayback, AThrowingHandlerIsLoggedAndPlaybackGoesOn) {
  bool openAtStop = true;
  player.OnState = [&, record = player.OnState](TCustomPlayer* sender, TPlayState state) {
    record(sender, state);
    if (state == psStop) openAtStop = sender->Opened();
    if (state == psPlay) throw std::runtime_error("state handler failed");
  };
  player.OnPosition = [record = player.OnPosition](TCustomPlayer* sender, std::int64_t pts) {
    record(sender, pts);
    throw std::runtime_error("position handler failed");
  };
  ASSERT_TRUE(player.Open(test::Fixture("av_mkv.mkv"), 0)) << player.LastError();
  ASSERT_TRUE(ServeUntilPosition(300000));
  EXPECT_EQ(events.CountLog("An event handler failed: state handler failed"), 1u);
  EXPECT_GE(events.CountLog("An event handler failed: position handler failed"), 2u);
  EXPECT_TRUE(player.Opened());
  player.Stop(true);
  EXPECT_EQ(events.CountState(psStop), 1u);
  EXPECT_FALSE(openAtStop);

  player.OnLog = [](TCustomPlayer*, TLogType, const std::string&) { throw std::runtime_error("log handler failed"); };
  player.Log(ltInfo, "a line", false);
  EXPECT_EQ(player.LastError(), "An event handler failed: log handler failed");
}

// Ends of a video-only and a sound-only file: the last report is exactly the
// duration, psEnd comes once (not at every later refresh) and once more after
// a rewind plays to the end again, the end of the file is logged once per end.
TEST_F(PlayerPlayback, EndOfPlaybackReportsTheDurationExactly) {
  for (const std::string name : {"video_only.mkv", "audio_s16.wav"}) {
    SCOPED_TRACE(name);
    events.Clear();
    OpenAndPlay(name);
    ASSERT_GT(openedDuration, 0);
    // The end may come with the last picture, a frame before the clock
    // reaches the duration: both arrive, then nothing more.
    ASSERT_TRUE(test::ServeUntil([&] {
      const auto p = events.Positions();
      return events.CountState(psEnd) == 1 && !p.empty() && p.back() == openedDuration;
    }));
    test::ServeUntil([] { return false; }, 300ms);  // refreshes go on at the end
    EXPECT_EQ(events.CountState(psEnd), 1u);
    const auto positions = events.Positions();
    EXPECT_EQ(positions.back(), openedDuration);
    EXPECT_EQ(std::count(positions.begin(), positions.end(), openedDuration), 1);
    EXPECT_EQ(events.CountLog(test::Fixture(name) + kEndOfFile), 1u);
    // Empty queues before the input has run out (just after the open) are
    // not the end: the first psEnd follows the end-of-file line.
    bool endOfFileLogged = false;
    for (const auto& e : events.Entries()) {
      if (e.Kind == TEventRecorder::ekState) {
        EXPECT_TRUE(e.Value == psPlay || e.Value == psEnd) << e.Value;
        if (e.Value == psEnd) {
          EXPECT_TRUE(endOfFileLogged) << "psEnd before the input ran out";
        }
      } else if (e.Kind == TEventRecorder::ekLog) {
        endOfFileLogged = endOfFileLogged || e.Text == test::Fixture(name) + kEndOfFile;
      }
    }
    // A rewind re-arms the end: it comes once more when playback gets there.
    player.Seek(0);
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) == 2; }));
    test::ServeUntil([] { return false; }, 300ms);
    EXPECT_EQ(events.CountState(psEnd), 2u);
    EXPECT_EQ(events.CountLog(test::Fixture(name) + kEndOfFile), 2u);
    player.Stop(true);
  }
}

// The read thread waits in the hand-over of its end-of-file line (it reads
// this small file at once) while the handler seeks twice: the first request
// is still pending, so the second replaces it. The first end may be reached
// while Open still waits, so the handler acts on the end reached again after
// a seek.
TEST_F(PlayerPlayback, SeekWhilePendingIsReplacedAndTheEndIsLoggedAgain) {
  const std::string endLine = test::Fixture("av_mkv.mkv") + kEndOfFile;
  std::int64_t targetAfterBoth = -1;
  player.OnLog = [&, record = player.OnLog](TCustomPlayer* sender, TLogType kind, const std::string& text) {
    record(sender, kind, text);
    if (text == endLine && events.CountLog(endLine) == 2) {
      player.Seek(1500000);
      player.Seek(0);
      targetAfterBoth = player.Engine()->Control().PendingSeek().TargetUs;
    }
  };
  OpenAndPlay("av_mkv.mkv");
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountLog(endLine) == 1; }));
  player.Seek(0);
  ASSERT_TRUE(test::ServeUntil([&] { return events.CountLog(endLine) == 3; }));
  ASSERT_TRUE(ServeUntilEndReported(1));
  const AVFormatContext* input = player.Engine()->Input();
  ASSERT_NE(input, nullptr);
  const std::int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
  EXPECT_EQ(targetAfterBoth, start);
  EXPECT_EQ(events.CountLog(endLine), 3u);
}

TEST_F(PlayerPlayback, SeekTargetsAreClampedToTheDurationAndShiftedByTheStart) {
  struct Case {
    std::string Name;
    std::int64_t Request;
    bool Clamped;  // beyond the file's known duration
  };
  const Case cases[] = {
      {"av_mkv.mkv", 1000000, false},
      {"av_mkv.mkv", 60000000, true},
      // A transport stream starts well after zero.
      {"ts_noservice.ts", 1000000, false},
      {"ts_noservice.ts", 60000000, true},
      // No duration known: nothing clamps.
      {"no_timestamps.h264", 60000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.Request));
    events.Clear();
    OpenAndPlay(c.Name);
    TPlaybackEngine* engine = player.Engine();
    ASSERT_NE(engine, nullptr);
    const AVFormatContext* input = engine->Input();
    ASSERT_NE(input, nullptr);
    const std::int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    if (c.Name == "ts_noservice.ts") {
      EXPECT_GT(start, 0);
    }
    if (c.Name == "no_timestamps.h264") {
      EXPECT_EQ(openedDuration, -1);
    }
    player.Seek(c.Request);
    const std::int64_t expected = (c.Clamped ? input->duration : c.Request) + start;
    EXPECT_EQ(engine->Control().PendingSeek().TargetUs, expected);
    if (c.Clamped) {
      EXPECT_LT(input->duration, c.Request);
      // Playing on from the duration ends at once.
      EXPECT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }));
    }
    player.Stop(true);
  }
}

TEST_F(PlayerPlayback, PauseHoldsTheClockAndResumeMovesOn) {
  const auto uiThread = std::this_thread::get_id();
  OpenAndPlay("av_mkv.mkv");
  ASSERT_TRUE(ServeUntilPosition(300000));
  player.Pause();
  player.Pause();  // already paused: nothing
  ASSERT_EQ(events.CountState(psPause), 1u);
  EXPECT_EQ(events.Entries()[events.FindState(psPause)].Thread, uiThread);

  // The decoder stops taking packets, but what it had decoded is still shown:
  // wait until the picture queue has stayed empty for a while.
  TPlaybackEngine* engine = player.Engine();
  ASSERT_NE(engine, nullptr);
  const TPictureQueue& pictures = engine->Video().Pictures();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(test::ServeUntil([&] { return !pictures.HasQueued(); }));
    test::ServeUntil([] { return false; }, 100ms);
    if (!pictures.HasQueued()) break;
  }
  const double held = engine->Clock().VideoClock();
  const std::size_t reportsWhenPaused = events.Positions().size();
  const std::size_t endsWhenPaused = events.CountState(psEnd);
  // Refreshes go on while paused; let a good number of them run.
  test::ServeUntil([] { return false; }, 300ms);
  EXPECT_DOUBLE_EQ(engine->Clock().VideoClock(), held);
  EXPECT_EQ(events.Positions().size(), reportsWhenPaused);
  // The queues stay full while paused: no end.
  EXPECT_EQ(events.CountState(psEnd), endsWhenPaused);

  player.PauseResume();
  ASSERT_EQ(events.CountState(psResume), 1u);
  const std::int64_t pausedAt = events.Positions().back();
  EXPECT_TRUE(ServeUntilPosition(pausedAt + 200000));
  player.PauseResume();
  EXPECT_EQ(events.CountState(psPause), 2u);
  player.Stop(true);
}

TEST_F(PlayerPlayback, HostResizeSetsTheSurfaceSize) {
  events.OnFileOpenHook = [](std::int64_t, int, int, int& screenWidth, int& screenHeight) {
    screenWidth = 200;
    screenHeight = 150;
  };
  OpenAndPlay("av_mkv.mkv");
  EXPECT_EQ(player.ScreenWidth(), 200);
  EXPECT_EQ(player.ScreenHeight(), 150);
  ASSERT_TRUE(ServeUntilPosition(100000));
  player.HostResized(400, 300);
  EXPECT_TRUE(test::ServeUntil([&] { return player.ScreenWidth() == 400 && player.ScreenHeight() == 300; }));
  player.HostExposed();
  player.Stop(true);
  EXPECT_EQ(player.ScreenWidth(), 400);
}

TEST_F(PlayerPlayback, ImageSequenceHasNoDurationAndNoPositions) {
  OpenAndPlay("images/img%03d.png");
  EXPECT_EQ(openedDuration, 0);
  test::ServeUntil([] { return false; }, 800ms);
  EXPECT_TRUE(events.Positions().empty());
  EXPECT_EQ(events.CountState(psEnd), 0u);
  player.Stop(true);
  EXPECT_EQ(events.CountState(psStop), 1u);
}

// Volume and mute as the sound device receives them: SDL's disk audio
// driver writes what the engine hands the device into a file.
TEST_F(PlayerPlayback, TheDeviceReceivesTheFileAtItsVolumeOrSilenceWhenMuted) {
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
    player.SetAudioVolume(c.Volume);
    player.SetMute(c.Mute);
    events.Clear();
    // audio_s16.wav: 2 s of a 440 Hz tone at half scale, stereo, 44.1 kHz.
    OpenAndPlay("audio_s16.wav");
    ASSERT_TRUE(ServeUntilPosition(openedDuration));
    player.Stop(true);

    std::ifstream in(capture, std::ios::binary);
    std::vector<std::int16_t> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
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
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // for the tests after this one in the same process
}

}  // namespace

namespace kst {
namespace {

// No audio device (SDL's audio driver cannot start): the sound plays on the
// silent output, whose clock moves the position to the end, pauses with the
// player, and is said once in the log. With the fallback off the stream's
// sound is left out as a device failure.
TEST_F(PlayerPlayback, WithoutAnAudioDeviceTheSoundPlaysSilentlyToTheEnd) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  for (const char* name : {"audio_s16.wav", "av_mkv.mkv"}) {
    SCOPED_TRACE(name);
    events.Clear();
    OpenAndPlay(name);
    EXPECT_TRUE(player.PlayingWithoutSound());
    EXPECT_GE(player.AudioStreamIndex(), 0);
    ASSERT_TRUE(ServeUntilPosition(300000));
    player.Pause();
    const std::int64_t pausedAt = events.Positions().back();
    // What was on its way to the output when the pause came still counts
    // (well under the 600 ms a running clock would add).
    test::ServeUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_LE(events.Positions().back(), pausedAt + 150000) << "the position ran on while paused";
    player.PauseResume();
    EXPECT_TRUE(ServeUntilEndReported(1));
    std::size_t said = 0;
    for (const auto& e : events.Entries())
      said += e.Kind == TEventRecorder::ekLog && e.Text.find("playing without sound") != std::string::npos;
    EXPECT_EQ(said, 1u);
    player.Stop(true);
    EXPECT_FALSE(player.PlayingWithoutSound());
  }

  player.SilentWithoutDevice = false;
  events.Clear();
  OpenAndPlay("av_mkv.mkv");
  EXPECT_FALSE(player.PlayingWithoutSound());
  EXPECT_EQ(player.AudioStreamIndex(), -1);
  EXPECT_GE(player.VideoStreamIndex(), 0);
  std::size_t failed = 0;
  for (const auto& e : events.Entries())
    failed += e.Kind == TEventRecorder::ekLog && e.Text.rfind("SDL_OpenAudio() failed: ", 0) == 0;
  EXPECT_EQ(failed, 1u);
  player.Stop(true);
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // for the tests after this one in the same process
}

}  // namespace
}  // namespace kst
