// End to end, headless: ass_styles.mkv (flat grey 320x240 with an ASS track,
// tools/gen/fixtures.h) played with its text stream. Snapshots are taken
// paused at chosen times, once the slot holds the picture on screen, and the
// boxes where each event's text falls are searched for its colour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "engine/binding/ass_stubs.h"
#include "playback/stream_support.h"
#include "support/player_with_engine.h"
#include "support/test_support.h"
#include "tools/gen/fixtures.h"

using namespace kst;
using namespace std::chrono_literals;

namespace text_subtitle_playback_tests {
namespace {

namespace gen = kestrune::gen;

constexpr auto kWatchdog = 60s;
constexpr int kTolerance = 40;  // the glyphs' edges are blended

struct Rgb {
  int r, g, b;
};
constexpr Rgb kGrey{128, 128, 128};

Rgb ColourOf(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 255), static_cast<int>((argb >> 8) & 255), static_cast<int>(argb & 255)};
}

bool Near(const std::uint8_t* bgr, Rgb c, int tolerance) {
  return std::abs(bgr[2] - c.r) <= tolerance && std::abs(bgr[1] - c.g) <= tolerance &&
         std::abs(bgr[0] - c.b) <= tolerance;
}

// Pixels of colour C inside the event's box, and pixels that are not grey.
struct BoxCount {
  int ofColour = 0;
  int notGrey = 0;
};
BoxCount Count(TBitmap& picture, const gen::SubtitleEvent& box, Rgb c, int tolerance = kTolerance) {
  BoxCount n;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) {
      const std::uint8_t* p = picture.ScanLine(y) + 3 * x;
      n.ofColour += Near(p, c, tolerance);
      n.notGrey += !Near(p, kGrey, 8);
    }
  return n;
}

bool ServeUntil(const std::function<bool()>& done) { return kst::test::stream::ServeUntil(done, kWatchdog); }

class TextSubtitlePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    kst::test::LoadSystemLibraries();
    if (HasFatalFailure()) return;
    player.WantedSubtitleStream = 0;
    player.OnFileOpen = [](TCustomPlayer*, std::int64_t, int, int, int& screenWidth, int& screenHeight) {
      screenWidth = 320;
      screenHeight = 240;
    };
    player.OnPosition = [this](TCustomPlayer*, std::int64_t pts) { lastPosition = pts; };
    player.OnLog = [this](TCustomPlayer*, TLogType, const std::string& text) { log.push_back(text); };
  }
  void TearDown() override {
    player.Stop();
    unsetenv("FONTCONFIG_FILE");
    // A test that hid libass puts it back for the next one.
    SetAssFileName("");
    LoadAss("");
  }

  TBitmap& SnapshotAt(std::int64_t atUs, std::int64_t& pts) {
    EXPECT_TRUE(ServeUntil([&] { return lastPosition >= atUs; })) << "playback did not reach " << atUs;
    player.Pause();
    TBitmap* picture = nullptr;
    EXPECT_TRUE(ServeUntil([&] {
      picture = &player.CurrentPicture(pts);
      return pts == lastPosition;
    })) << "the slot never held the picture on screen";
    return *picture;
  }

  int LinesMentioning(const std::string& word) const {
    int n = 0;
    for (const std::string& line : log) n += line.find(word) != std::string::npos;
    return n;
  }

  kst::test::TPlayerWithEngine player;
  std::int64_t lastPosition = -1;
  std::vector<std::string> log;
};

bool Overlap(const gen::SubtitleEvent& a, const gen::SubtitleEvent& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Each fixture's events, each at the middle of its time: its box holds its
// colour (and no white where an override coloured it), the other boxes
// away from it stay grey; before the first and after the last none shows.
TEST_F(TextSubtitlePlayback, EachEventShowsInItsPlaceColourAndTime) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  struct Case {
    const char* fixture;
    std::span<const gen::SubtitleEvent> events;
    std::int64_t beforeUs, afterUs;
    int tolerance;  // of the text's colour
    int pixels;     // at least this many of it while due
  };
  const Case cases[] = {
      // ASS in Matroska: two styles, \pos, a colour override, non-ASCII.
      {"ass_styles.mkv", gen::recipe::kAssStylesEvents, 200000, 6500000, kTolerance, 60},
      // MP4 timed text with a colour override, in the default style: its
      // thin strokes share their chroma with the dark outline in the 4:2:0
      // picture, so the red comes out darker (about 160,25,25). The small
      // letters have fewer pixels.
      {"mov_text.mp4", gen::recipe::kMovTextEvents, 200000, 3500000, 100, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    lastPosition = -1;
    player.WantedSubtitleStream = 0;  // the choice belongs to each file
    ASSERT_TRUE(player.Open(kst::test::Fixture(c.fixture), 0)) << player.LastError();
    std::vector<std::pair<std::int64_t, int>> times{{c.beforeUs, -1}};  // -1: no event is due
    for (int i = 0; i < static_cast<int>(c.events.size()); ++i)
      times.push_back({std::llround((c.events[i].start_s + c.events[i].end_s) / 2 * 1e6), i});
    times.push_back({c.afterUs, -1});
    for (const auto& [atUs, due] : times) {
      SCOPED_TRACE(testing::Message() << "snapshot at " << atUs);
      std::int64_t pts = 0;
      TBitmap& picture = SnapshotAt(atUs, pts);
      ASSERT_EQ(picture.Width(), 320);
      ASSERT_EQ(picture.Height(), 240);
      for (int i = 0; i < static_cast<int>(c.events.size()); ++i) {
        const BoxCount n = Count(picture, c.events[i], ColourOf(c.events[i].argb), c.tolerance);
        if (i == due) {
          EXPECT_GT(n.ofColour, c.pixels) << "event " << i << " is not drawn in its colour";
        } else if (due < 0 || !Overlap(c.events[i], c.events[due])) {
          EXPECT_EQ(n.notGrey, 0) << "event " << i << "'s box is not empty";
        }
      }
      if (due >= 0 && c.events[due].argb != gen::recipe::kWhite) {
        // Coloured text (a style or an override of the white default): no white left.
        EXPECT_EQ(Count(picture, c.events[due], ColourOf(gen::recipe::kWhite)).ofColour, 0);
      }
      // Far from every box the picture is untouched.
      EXPECT_TRUE(Near(picture.ScanLine(120) + 3 * 300, kGrey, 8));
      player.PauseResume();
    }
    player.Stop();
  }
}

TEST_F(TextSubtitlePlayback, WithoutLibassBitmapsShowAndTextSaysWhyOnce) {
  UnloadAss();
  SetAssFileName("libass-absent.so.9");
  ASSERT_FALSE(LoadAss(""));
  ASSERT_TRUE(player.Open(kst::test::Fixture("ass_styles.mkv"), 0)) << player.LastError();
  std::int64_t pts = 0;
  TBitmap& text = SnapshotAt(1000000, pts);
  EXPECT_EQ(Count(text, gen::recipe::kAssStylesEvents[0], ColourOf(gen::recipe::kWhite)).notGrey, 0);
  EXPECT_EQ(LinesMentioning("Text subtitles need libass"), 1);
  player.Stop();

  // Bitmap subtitles do not need it: dvdsub.mkv's red block at 1.0-2.0 s.
  lastPosition = -1;
  player.WantedSubtitleStream = 0;  // the choice belongs to each file
  ASSERT_TRUE(player.Open(kst::test::Fixture("dvdsub.mkv"), 0)) << player.LastError();
  TBitmap& bitmap = SnapshotAt(1500000, pts);
  const std::uint8_t* red = bitmap.ScanLine(200) + 3 * 160;
  EXPECT_TRUE(Near(red, Rgb{255, 0, 0}, 8)) << int(red[2]) << "," << int(red[1]) << "," << int(red[0]) << " at " << pts;
  EXPECT_EQ(LinesMentioning("libass"), 1);
}

// With fontconfig finding no font at all, text shows only in a font the
// file carries: font_attached.mkv's style names the font attached to it,
// ass_styles.mkv's fonts are nowhere (which shows the machine's are hidden).
TEST_F(TextSubtitlePlayback, FontsAttachedToTheFileServeItsStyles) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  const std::string config = testing::TempDir() + "kestrune-no-fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  struct Case {
    const char* fixture;
    gen::SubtitleEvent event;
    bool shown;
  };
  const Case cases[] = {{"font_attached.mkv", gen::recipe::kFontAttachedEvents[0], true},
                        {"ass_styles.mkv", gen::recipe::kAssStylesEvents[0], false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    lastPosition = -1;
    player.WantedSubtitleStream = 0;  // the choice belongs to each file
    ASSERT_TRUE(player.Open(kst::test::Fixture(c.fixture), 0)) << player.LastError();
    std::int64_t pts = 0;
    const BoxCount n = Count(SnapshotAt(1000000, pts), c.event, ColourOf(gen::recipe::kWhite));
    if (c.shown)
      EXPECT_GT(n.ofColour, 60) << "the attached font was not used";
    else
      EXPECT_EQ(n.notGrey, 0) << "a font of the machine was found";
    player.Stop();
  }
}

// srt_beside.mkv has no subtitle stream of its own; its three files beside
// it follow as streams 1, 2, 3 (name order: .de.vtt, .fr.srt, .srt). Each,
// chosen at open, shows its one event at its time and nothing at the
// others'; the Windows-1252 file says how it was read.
TEST_F(TextSubtitlePlayback, FilesBesideTheVideoAreTracksAfterItsOwn) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  const char* names[] = {"srt_beside.de.vtt", "srt_beside.fr.srt", "srt_beside.srt"};
  const std::int64_t eventTimes[] = {4000000, 2500000, 1000000};  // the middle of each file's event
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    log.clear();
    lastPosition = -1;
    player.WantedSubtitleStream = k;
    ASSERT_TRUE(player.Open(kst::test::Fixture("srt_beside.mkv"), 0)) << player.LastError();
    const auto tracks = player.ExternalSubtitleTracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[k].FileName, names[k]);
    EXPECT_EQ(tracks[k].Index, 1 + k);
    EXPECT_EQ(player.SubtitleStreamIndex(), 1 + k);
    EXPECT_EQ(LinesMentioning("srt_beside.fr.srt: not UTF-8, read as WINDOWS-1252"), 1);
    for (const std::int64_t at : {1000000, 2500000, 4000000}) {
      std::int64_t pts = 0;
      TBitmap& picture = SnapshotAt(at, pts);
      const BoxCount n = Count(picture, gen::recipe::kSrtBesideBox, ColourOf(gen::recipe::kWhite));
      if (at == eventTimes[k]) {
        EXPECT_GT(n.ofColour, 40) << "no text at " << at;
      } else {
        EXPECT_EQ(n.notGrey, 0) << "text at " << at;
      }
      player.PauseResume();
    }
    player.Stop();
  }
}

// ts_late_start.ts's times begin at 10 s, as a broadcast recording's do; the
// file beside it counts from the start of the film, as the position does:
// its one event shows at 0.5-1.5 s and not after.
TEST_F(TextSubtitlePlayback, FilesBesideCountFromTheStartOfTheInput) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  player.WantedSubtitleStream = 0;
  ASSERT_TRUE(player.Open(kst::test::Fixture("ts_late_start.ts"), 0)) << player.LastError();
  ASSERT_EQ(player.ExternalSubtitleTracks().size(), 1u);
  EXPECT_EQ(player.SubtitleStreamIndex(), player.ExternalSubtitleTracks()[0].Index);
  for (const std::int64_t at : {1000000, 2500000}) {
    std::int64_t pts = 0;
    const BoxCount n = Count(SnapshotAt(at, pts), gen::recipe::kSrtBesideBox, ColourOf(gen::recipe::kWhite));
    if (at == 1000000)
      EXPECT_GT(n.ofColour, 40) << "no text at " << at;
    else
      EXPECT_EQ(n.notGrey, 0) << "text at " << at;
    player.PauseResume();
  }
  player.Stop();
}

// Read from a pipe, ts_added_stream.ts has two streams at open (video,
// audio); the file offered with it follows as stream 2. At 3 s the
// transport stream adds a second audio stream, which the demuxer numbers 2
// as well. It must not be taken for the file: its packets would fill the
// subtitle queue, which nobody empties for a file, and stall the reading;
// a switch of the audio to 2 would open the file instead.
TEST_F(TextSubtitlePlayback, AStreamAddedAfterOpenIsNotTheFileBesideIt) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  const int fd = open(kst::test::Fixture("ts_added_stream.ts").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> ended{false};
  player.OnState = [&](TCustomPlayer*, TPlayState state) {
    if (state == psEnd) ended = true;
  };
  player.SubtitleFiles = {kst::test::Fixture("ts_added_stream.srt")};
  player.WantedSubtitleStream = 0;
  ASSERT_TRUE(player.Open("pipe:" + std::to_string(fd), 0)) << player.LastError();
  ASSERT_EQ(player.ExternalSubtitleTracks().size(), 1u);
  EXPECT_EQ(player.ExternalSubtitleTracks()[0].Index, 2);
  EXPECT_EQ(player.SubtitleStreamIndex(), 2);
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  // Past the start of the second part: the stream has been added.
  ASSERT_TRUE(ServeUntil([&] { return lastPosition >= 3500000 || ended.load(); }));
  player.SetAudioStreamIndex(2);
  EXPECT_EQ(player.AudioStreamIndex(), 1);
  EXPECT_EQ(player.SubtitleStreamIndex(), 2);
  EXPECT_TRUE(ServeUntil([&] { return ended.load(); })) << "playback stopped at " << lastPosition;
  player.Stop();
  close(fd);
}

// The delay moves what is due, for text and bitmap subtitles alike.
TEST_F(TextSubtitlePlayback, DelayShiftsWhatIsDue) {
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  struct Case {
    const char* fixture;
    int wanted;  // the subtitle stream chosen at open
    int delayMs;
    gen::SubtitleEvent box;
    std::uint32_t argb;
    std::int64_t absentUs, shownUs;
  };
  const Case cases[] = {
      // srt_beside.srt: 0.5-1.5 s, shown 2.0-3.0 s.
      {"srt_beside.mkv", 2, 1500, gen::recipe::kSrtBesideBox, gen::recipe::kWhite, 1000000, 2500000},
      // dvdsub.mkv's red block: 1.0-2.0 s, shown 0.4-1.4 s.
      {"dvdsub.mkv", 0, -600, gen::recipe::kDvdSubEvents[0], gen::recipe::kRed, 1700000, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    lastPosition = -1;
    player.WantedSubtitleStream = c.wanted;
    player.SetSubtitleDelay(c.delayMs);
    ASSERT_TRUE(player.Open(kst::test::Fixture(c.fixture), 0)) << player.LastError();
    for (const std::int64_t at : {std::min(c.absentUs, c.shownUs), std::max(c.absentUs, c.shownUs)}) {
      std::int64_t pts = 0;
      const BoxCount n = Count(SnapshotAt(at, pts), c.box, ColourOf(c.argb));
      if (at == c.shownUs)
        EXPECT_GT(n.ofColour, 40) << "not shown at " << at;
      else
        EXPECT_EQ(n.ofColour, 0) << "shown at " << at;
      player.PauseResume();
    }
    player.Stop();
  }
  player.SetSubtitleDelay(0);
}

}  // namespace

}  // namespace text_subtitle_playback_tests
