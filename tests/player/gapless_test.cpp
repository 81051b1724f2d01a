// A list played without gaps (QueueNext): the next file is opened ahead and
// its sound follows the open one's on the same device. What every device
// the engine opens is given is recorded by wrapping SDL's callback, with the
// wall time of each call, so a seam is measured in samples on one device and
// in wall time across two. Headless (SDL's dummy drivers), real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/player/player_core.h"
#include "engine/util/main_thread.h"
#include "player/player_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;  // the seam fixtures' (and the devices') rate
constexpr int kChannels = 2;

// While it lives, every audio device opened records what its callback gives
// (the left channel) and when each call began.
class TSoundCapture {
 public:
  struct TDevice {
    SDL_AudioCallback Callback = nullptr;
    void* Userdata = nullptr;
    int Channels = 0;
    int Freq = 0;
    double FirstCall = -1;             // wall seconds
    std::vector<std::int16_t> Left;    // everything given, in order
  };

  TSoundCapture() : open_(sdl::SDL_OpenAudioDevice) {
    std::lock_guard lock(mutex_);
    devices_.clear();
    real_ = open_;
    sdl::SDL_OpenAudioDevice = [](const char* name, int capture, const SDL_AudioSpec* want, SDL_AudioSpec* have,
                                  int changes) {
      SDL_AudioSpec wrapped = *want;
      TDevice* device = nullptr;
      {
        std::lock_guard lock(mutex_);
        device = &devices_.emplace_back();
      }
      device->Callback = want->callback;
      device->Userdata = want->userdata;
      device->Channels = want->channels;
      device->Freq = want->freq;
      wrapped.callback = Record;
      wrapped.userdata = device;
      return real_(name, capture, &wrapped, have, changes);
    };
  }
  ~TSoundCapture() { sdl::SDL_OpenAudioDevice = open_; }
  TSoundCapture(const TSoundCapture&) = delete;
  TSoundCapture& operator=(const TSoundCapture&) = delete;

  std::deque<TDevice> Devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
  }

 private:
  static void Record(void* self, Uint8* buffer, int length) {
    auto& device = *static_cast<TDevice*>(self);
    const double at = static_cast<double>(ff::av_gettime()) / 1e6;
    device.Callback(device.Userdata, buffer, length);
    const auto* samples = reinterpret_cast<const std::int16_t*>(buffer);
    std::lock_guard lock(mutex_);
    if (device.FirstCall < 0) device.FirstCall = at;
    for (int i = 0; i < length / 2; i += device.Channels) device.Left.push_back(samples[i]);
  }

  decltype(sdl::SDL_OpenAudioDevice) open_;
  static inline decltype(sdl::SDL_OpenAudioDevice) real_ = nullptr;
  static inline std::mutex mutex_;
  static inline std::deque<TDevice> devices_;
};

// While it lives, the size of every window SDL makes, as made and as last
// set, newest last.
class TWindowSizes {
 public:
  struct TSize {
    int Width = 0;
    int Height = 0;
  };
  TWindowSizes() : create_(sdl::SDL_CreateWindow), setSize_(sdl::SDL_SetWindowSize) {
    std::lock_guard lock(mutex_);
    windows_.clear();
    sizes_.clear();
    realCreate_ = create_;
    realSetSize_ = setSize_;
    sdl::SDL_CreateWindow = [](const char* title, int x, int y, int w, int h, Uint32 flags) {
      SDL_Window* window = realCreate_(title, x, y, w, h, flags);
      std::lock_guard lock(mutex_);
      if (window) {
        windows_.push_back(window);
        sizes_[window] = {w, h};
      }
      made_.notify_all();
      return window;
    };
    sdl::SDL_SetWindowSize = [](SDL_Window* window, int w, int h) {
      realSetSize_(window, w, h);
      std::lock_guard lock(mutex_);
      sizes_[window] = {w, h};
    };
  }
  ~TWindowSizes() {
    sdl::SDL_CreateWindow = create_;
    sdl::SDL_SetWindowSize = setSize_;
  }
  TWindowSizes(const TWindowSizes&) = delete;
  TWindowSizes& operator=(const TWindowSizes&) = delete;

  std::size_t Made() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
  }
  // Waits (up to Limit) until Count windows have been made.
  bool WaitMade(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return made_.wait_for(lock, limit, [&] { return windows_.size() >= count; });
  }
  // The newest window's size (0 x 0: none made).
  TSize Newest() const {
    std::lock_guard lock(mutex_);
    return windows_.empty() ? TSize{} : sizes_.at(windows_.back());
  }

 private:
  decltype(sdl::SDL_CreateWindow) create_;
  decltype(sdl::SDL_SetWindowSize) setSize_;
  static inline decltype(sdl::SDL_CreateWindow) realCreate_ = nullptr;
  static inline decltype(sdl::SDL_SetWindowSize) realSetSize_ = nullptr;
  static inline std::mutex mutex_;
  static inline std::condition_variable made_;
  static inline std::vector<SDL_Window*> windows_;
  static inline std::map<SDL_Window*, TSize> sizes_;
};

// The tones are at half scale (16384): a sample above this is sound, and
// only a few samples around each zero crossing are below it.
constexpr int kLoud = 4000;
bool Loud(std::int16_t s) { return std::abs(static_cast<int>(s)) > kLoud; }

// What was heard across the devices, one after the other: the longest stretch
// without sound between the first and the last loud sample (seconds; on one
// device counted in samples, from one device to the next in wall time from
// each one's first call), the span from the first to the last loud sample,
// and the largest step between two samples of one device while it sounds.
struct TSeam {
  double LongestQuiet = 0;
  double Span = 0;
  int LargestStep = 0;
  // The loud samples' times, seconds from the first one; their values.
  std::vector<double> Times;
  std::vector<std::int16_t> Values;
};
TSeam MeasureSeam(const std::deque<TSoundCapture::TDevice>& devices) {
  TSeam seam;
  double first = -1, last = -1;
  for (const auto& device : devices) {
    if (device.Freq <= 0) continue;
    for (std::size_t i = 0; i < device.Left.size(); ++i) {
      if (i > 0 && Loud(device.Left[i]) && Loud(device.Left[i - 1]))
        seam.LargestStep = std::max(seam.LargestStep, std::abs(device.Left[i] - device.Left[i - 1]));
      if (!Loud(device.Left[i])) continue;
      const double at = device.FirstCall + static_cast<double>(i) / device.Freq;
      if (first < 0) first = at;
      if (last >= 0) seam.LongestQuiet = std::max(seam.LongestQuiet, at - last - 1.0 / device.Freq);
      last = at;
      seam.Times.push_back(at);
      seam.Values.push_back(device.Left[i]);
    }
  }
  for (double& t : seam.Times) t -= first;
  seam.Span = last - first;
  return seam;
}

// The tone's frequency between From and To (seconds after the first loud
// sample), from its rising zero crossings.
double FrequencyBetween(const TSeam& seam, double from, double to) {
  int rises = 0;
  double firstRise = -1, lastRise = -1;
  for (std::size_t i = 1; i < seam.Times.size(); ++i) {
    if (seam.Times[i] < from || seam.Times[i] > to) continue;
    if (seam.Values[i - 1] < 0 && seam.Values[i] > 0) {
      if (firstRise < 0) firstRise = seam.Times[i];
      lastRise = seam.Times[i];
      ++rises;
    }
  }
  return rises > 1 ? (rises - 1) / (lastRise - firstRise) : 0;
}

class GaplessTest : public ::testing::Test {
 protected:
  struct TEvent {
    enum TKind { State, FileOpen, OpenResult, Error };
    TKind Kind;
    std::int64_t Value = 0;  // state, duration, success
    std::string Text = {};
    bool operator==(const TEvent& o) const { return Kind == o.Kind && Value == o.Value; }
  };

  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
  void SetUp() override {
    player.OnState = [this](TCustomPlayer*, TPlayState s) { seen.push_back({TEvent::State, s}); };
    player.OnFileOpen = [this](TCustomPlayer*, std::int64_t d, int w, int, int&, int&) {
      seen.push_back({TEvent::FileOpen, d});
      frameWidths.push_back(w);
    };
    player.OnOpenResult = [this](TCustomPlayer*, bool ok) { seen.push_back({TEvent::OpenResult, ok}); };
    player.OnLog = [this](TCustomPlayer*, TLogType t, const std::string& text) {
      if (t == ltError) seen.push_back({TEvent::Error, 0, text});
    };
    player.OnPosition = [this](TCustomPlayer*, std::int64_t p) {
      positions.push_back({seen.size(), p});
    };
  }

  std::size_t Count(const TEvent& e) const { return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), e)); }
  // Index of the first E at or after From; -1 when none.
  int Find(const TEvent& e, std::size_t from = 0) const {
    for (std::size_t i = from; i < seen.size(); ++i)
      if (seen[i] == e) return static_cast<int>(i);
    return -1;
  }
  bool ServeUntilCount(const TEvent& e, std::size_t count, std::chrono::milliseconds limit = 20s) {
    return test::ServeUntil([&] { return Count(e) >= count; }, limit);
  }
  std::string Seen() const {
    std::string out;
    for (const TEvent& e : seen) out += std::to_string(e.Kind) + ":" + std::to_string(e.Value) + " " + e.Text + "\n";
    return out;
  }
  void OpenFixture(const std::string& name) {
    ASSERT_TRUE(player.Open(test::Fixture(name), 0)) << player.LastError();
  }

  TFFPlayer player;
  std::vector<TEvent> seen;
  std::vector<int> frameWidths;
  std::vector<std::pair<std::size_t, std::int64_t>> positions;  // (events seen before it, position)
  const TEvent kPlay{TEvent::State, psPlay}, kEnd{TEvent::State, psEnd}, kStop{TEvent::State, psStop};
  const TEvent kOpened{TEvent::OpenResult, 1}, kFailed{TEvent::OpenResult, 0};
};

// Two FLAC files of one format, the second queued while the first plays:
// one device plays both, the second's first sample right after the first's
// last, and the events tell the switch in order.
TEST_F(GaplessTest, TwoFilesOfOneFormatFollowEachOtherWithNoGap) {
  TSoundCapture capture;
  OpenFixture("seam_441.flac");
  ASSERT_TRUE(player.QueueNext(test::Fixture("seam_882.flac")));
  EXPECT_EQ(player.QueuedNext(), test::Fixture("seam_882.flac"));
  // The end of the second, and its last sound played.
  ASSERT_TRUE(test::ServeUntil([&] {
    const int second = Find(kPlay, static_cast<std::size_t>(std::max(Find(kEnd), 0)));
    return Count(kEnd) >= 2 && second >= 0 && positions.back().first > static_cast<std::size_t>(second) &&
           positions.back().second == 1000000;
  })) << Seen();
  EXPECT_EQ(player.QueuedNext(), "");
  player.Stop(true);

  const auto devices = capture.Devices();
  EXPECT_EQ(devices.size(), 1u) << "the device was opened again";
  const TSeam seam = MeasureSeam(devices);
  EXPECT_LT(seam.LongestQuiet, 0.005) << "a gap of " << seam.LongestQuiet * 1000 << " ms at the seam";
  // Nothing lost or played twice: two seconds of tone, and no jump in the wave.
  EXPECT_NEAR(seam.Span, 2.0, 0.001);
  EXPECT_LT(seam.LargestStep, 2300);
  EXPECT_NEAR(FrequencyBetween(seam, 0.2, 0.8), 441, 4.41);
  EXPECT_NEAR(FrequencyBetween(seam, 1.2, 1.8), 882, 8.82);

  // psPlay, psEnd of the first; OnFileOpen, OnOpenResult(true), psPlay of the
  // second; its end; psStop. (The log lines of the reading aside.)
  std::erase_if(seen, [](const TEvent& e) { return e.Kind == TEvent::Error; });
  const int end = Find(kEnd);
  ASSERT_GE(end, 0);
  ASSERT_GT(static_cast<int>(seen.size()), end + 3) << Seen();
  EXPECT_EQ(seen[end + 1].Kind, TEvent::FileOpen);
  EXPECT_NEAR(static_cast<double>(seen[end + 1].Value), 1e6, 1e4);
  EXPECT_EQ(seen[end + 2], kOpened);
  EXPECT_EQ(seen[end + 3], kPlay);
  EXPECT_EQ(Count(kEnd), 2u);
  EXPECT_EQ(Count(kStop), 1u);
  EXPECT_EQ(Count(kPlay), 2u);
  // The positions after the switch are the second file's, from its start.
  const auto after = std::find_if(positions.begin(), positions.end(),
                                  [&](const auto& p) { return p.first > static_cast<std::size_t>(end + 3); });
  ASSERT_NE(after, positions.end());
  EXPECT_LT(after->second, 300000);
}

// A queued file that cannot be opened: the open file ends as without one and
// stays open at its end; then the reason and the failed result.
TEST_F(GaplessTest, AQueuedFileThatCannotOpenIsToldAfterTheEnd) {
  OpenFixture("seam_441.flac");
  const std::string missing = test::MakeTempDir("gapless") + "/missing.flac";
  ASSERT_TRUE(player.QueueNext(missing));
  ASSERT_TRUE(ServeUntilCount(kFailed, 1));
  const int end = Find(kEnd);
  const auto said = std::find_if(seen.begin(), seen.end(), [](const TEvent& e) {
    return e.Kind == TEvent::Error && e.Text.find("missing.flac") != std::string::npos;
  });
  const int error = said == seen.end() ? -1 : static_cast<int>(said - seen.begin());
  ASSERT_GE(end, 0);
  EXPECT_LT(end, error) << Seen();
  EXPECT_LT(error, Find(kFailed));
  EXPECT_NE(player.LastError().find("missing.flac"), std::string::npos) << player.LastError();
  EXPECT_EQ(player.QueuedNext(), "");
  EXPECT_TRUE(player.Opened());
  EXPECT_EQ(player.PlayState(), psEnd);
  EXPECT_EQ(Count(kPlay), 1u);
  player.Stop(true);
  EXPECT_EQ(Count(kStop), 1u);
}

// The queue: refused without an open file, replaced, cleared, kept by a seek;
// Stop while a file is queued (still opening, or opened and waiting for the
// end) closes both and returns, with no result for the queued file.
TEST_F(GaplessTest, StopWhileAFileIsQueuedClosesBoth) {
  EXPECT_FALSE(player.QueueNext(test::Fixture("seam_882.flac")));
  EXPECT_EQ(player.QueuedNext(), "");
  struct TCase {
    const char* Name;
    bool WaitForOpen;
  } const cases[] = {{"while it opens", false}, {"once it is open", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    seen.clear();
    OpenFixture("seam_441.flac");
    ASSERT_TRUE(player.QueueNext(test::Fixture("audio.flac")));
    ASSERT_TRUE(player.QueueNext(test::Fixture("seam_882.flac")));
    EXPECT_EQ(player.QueuedNext(), test::Fixture("seam_882.flac"));
    player.Seek(0);
    EXPECT_EQ(player.QueuedNext(), test::Fixture("seam_882.flac"));
    if (c.WaitForOpen) test::ServeUntil([] { return false; }, 300ms);
    player.Stop(true);
    EXPECT_FALSE(player.Opened());
    EXPECT_EQ(player.QueuedNext(), "");
    test::ServeUntil([] { return false; }, 100ms);
    EXPECT_EQ(Count(kStop), 1u);
    EXPECT_EQ(Count(kOpened) + Count(kFailed), 0u);
  }
  OpenFixture("seam_441.flac");
  ASSERT_TRUE(player.QueueNext(test::Fixture("seam_882.flac")));
  ASSERT_TRUE(player.QueueNext(""));
  EXPECT_EQ(player.QueuedNext(), "");
  player.Stop(true);
}

// The next file in another format (another rate: the device is opened
// anew), or with pictures: it plays on after the switch, with its events.
TEST_F(GaplessTest, AnotherFormatOrAVideoPlaysOnAfterTheSwitch) {
  struct TCase {
    const char* File;
    std::size_t Devices;  // opened in all
    int FrameWidth;       // the next file's, as OnFileOpen tells it
  } const cases[] = {{"audio_ac3_51.ac3", 2, -1}, {"av_mkv.mkv", 1, 320}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    seen.clear();
    positions.clear();
    frameWidths.clear();
    TSoundCapture capture;
    OpenFixture("seam_441.flac");
    ASSERT_TRUE(player.QueueNext(test::Fixture(c.File)));
    ASSERT_TRUE(ServeUntilCount(kPlay, 2));
    const std::size_t switched = seen.size();
    ASSERT_TRUE(test::ServeUntil([&] { return !positions.empty() && positions.back().first >= switched &&
                                              positions.back().second > 500000; }));
    EXPECT_EQ(Count(kOpened), 1u);
    ASSERT_EQ(frameWidths.size(), 2u);
    EXPECT_EQ(frameWidths[1], c.FrameWidth);
    // The queries tell of the next file (both are longer than the first).
    EXPECT_EQ(player.Streams().size(), c.FrameWidth > 0 ? 2u : 1u);
    EXPECT_GT(player.Duration(), 1500000);
    if (c.FrameWidth > 0) {
      std::int64_t pts = -1;
      EXPECT_EQ(player.CurrentPicture(pts).Width(), c.FrameWidth);
    }
    player.Stop(true);
    EXPECT_EQ(capture.Devices().size(), c.Devices);
    EXPECT_EQ(Count(kStop), 1u);
  }
}

// The host changes the queue just as the open file's sound is handed over
// to the queued one (the play thread is held in the host's picture handler
// meanwhile): emptied, the open file stays open at its end and a seek plays
// it again, its sound heard; queued anew, that file follows. It never stops.
TEST_F(GaplessTest, TheQueueChangedAtTheHandOverEndsOrSwitchesButNeverStops) {
  struct TCase {
    const char* What;
    const char* Next;  // queued at the hand-over (empty: the queue is emptied)
  } const cases[] = {{"emptied", ""}, {"queued anew", "seam_882.flac"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    seen.clear();
    positions.clear();
    TSoundCapture capture;
    // The waveform comes to this handler on the play thread, which waits in
    // it while the gate is shut.
    std::mutex mutex;
    std::condition_variable changed;
    bool shut = false, held = false;
    player.SetVideoOutput(voHost);
    player.SetScreenSize(64, 36);
    player.SetOnVideoFrame([&](TCustomPlayer*, const TVideoFramePtr&) {
      std::unique_lock lock(mutex);
      if (!shut) return;
      held = true;
      changed.notify_all();
      changed.wait_for(lock, 10s, [&] { return !shut; });
      held = false;
    });
    const auto open = [&] {
      std::lock_guard lock(mutex);
      shut = false;
      changed.notify_all();
    };
    OpenFixture("seam_441.flac");
    ASSERT_TRUE(player.QueueNext(test::Fixture("seam_882.flac")));
    TPlayerCore& core = TPlayerAccess::Core(player);
    const auto armed = [&] {
      TPlaybackEngine* engine = core.Engine();
      return engine && engine->Audio().FollowerArmed();
    };
    ASSERT_TRUE(test::ServeUntil([&] { return armed() && !positions.empty() && positions.back().second > 600000; }));
    {
      std::unique_lock lock(mutex);
      shut = true;
      ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return held; })) << "no picture came";
    }
    // The sound ends while the play thread waits: the device goes to the next file.
    const auto start = std::chrono::steady_clock::now();
    while (armed() && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
    const bool handedOver = !armed();
    ASSERT_TRUE(player.QueueNext(c.Next[0] ? test::Fixture(c.Next) : std::string()));
    open();
    ASSERT_TRUE(handedOver) << "the sound was not handed over";
    if (c.Next[0]) {
      EXPECT_TRUE(test::ServeUntil([&] { return Count(kPlay) == 2 || Count(kStop) > 0; }, 10s)) << Seen();
      EXPECT_EQ(Count(kOpened), 1u) << Seen();
      EXPECT_EQ(Count(kStop), 0u) << Seen();
    } else {
      ASSERT_TRUE(test::ServeUntil([&] { return Count(kEnd) == 1; }, 5s)) << Seen();
      player.Seek(0);
      const std::size_t heardBefore = capture.Devices().front().Left.size();
      EXPECT_TRUE(test::ServeUntil([&] { return Count(kEnd) == 2 || Count(kStop) > 0; }, 5s)) << Seen();
      EXPECT_EQ(Count(kStop), 0u) << Seen();
      EXPECT_TRUE(player.Opened());
      const auto devices = capture.Devices();
      ASSERT_EQ(devices.size(), 1u);
      const auto& left = devices.front().Left;
      const auto loud = std::count_if(left.begin() + static_cast<std::ptrdiff_t>(heardBefore), left.end(), Loud);
      EXPECT_GT(loud, kRate / 2) << "the file played again without its sound";
    }
    player.Stop(true);
    player.SetOnVideoFrame(nullptr);
    EXPECT_EQ(Count(kStop), 1u);
  }
}

// After the switch the next file's window takes the size the host gives in
// its OnFileOpen, which is served only after that window was made.
TEST_F(GaplessTest, TheNextFilesWindowTakesTheSizeItsOpenGives) {
  TWindowSizes windows;
  player.OnFileOpen = [&](TCustomPlayer*, std::int64_t, int frameWidth, int, int& width, int& height) {
    if (frameWidth < 0) {
      width = 200;
      height = 150;
      return;
    }
    // The host is slow to hear of the switch: the window is there before it.
    EXPECT_TRUE(windows.WaitMade(2, 5s)) << "no window was made for the next file";
    width = 240;
    height = 180;
  };
  OpenFixture("seam_441.flac");
  ASSERT_TRUE(test::ServeUntil([&] { return windows.Made() == 1; }, 5s)) << "no window for the waveform";
  EXPECT_EQ(windows.Newest().Width, 200);
  ASSERT_TRUE(player.QueueNext(test::Fixture("av_mkv.mkv")));
  ASSERT_TRUE(ServeUntilCount(kPlay, 2));
  EXPECT_TRUE(test::ServeUntil([&] { return windows.Newest().Width == 240 && windows.Newest().Height == 180; }, 3s))
      << windows.Newest().Width << " x " << windows.Newest().Height;
  EXPECT_EQ(windows.Made(), 2u);
  player.Stop(true);
}

}  // namespace
