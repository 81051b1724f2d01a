// kestrune-cli play and info: what the console prints for a played or
// reported file and for a file that cannot be opened, and the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace cli_tests {
namespace {

struct TRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;  // stdout
  std::string Errors;              // stderr
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TRun RunCli(const std::string& arguments, const std::string& command = "play") {
  TRun run;
  const std::string cli = std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli";
  EXPECT_TRUE(std::filesystem::exists(cli)) << cli << " is not built";
  const std::string errors = kst::test::MakeTempDir("cli") + "/stderr.txt";
  std::string out;
  run.ExitCode = kst::test::RunCommand(Quoted(cli) + " " + command + " " + arguments + " 2>" + Quoted(errors), out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.Lines.push_back(line);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.Errors = text.str();
  return run;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Share of the pixels of a 24-bit BMP's rectangle (top-down coordinates)
// that are near black or near white: a subtitle's panel is nothing else.
double BlackOrWhiteShare(const std::string& bmp, int x0, int y0, int w, int h) {
  std::ifstream in(bmp, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return -1;
  const auto le32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
  const int offset = le32(10), width = le32(18), height = le32(22);
  if (b[28] != 24 || width < x0 + w || height < y0 + h) return -1;
  const int stride = (width * 3 + 3) & ~3;
  int hits = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const std::size_t at = static_cast<std::size_t>(offset) + static_cast<std::size_t>(height - 1 - y) * stride + x * 3;
      if (at + 2 >= b.size()) return -1;
      const int lo = std::min({b[at], b[at + 1], b[at + 2]}), hi = std::max({b[at], b[at + 1], b[at + 2]});
      if (hi < 40 || lo > 215) ++hits;
    }
  }
  return static_cast<double>(hits) / (w * h);
}

}  // namespace

TEST(CliPlay, EveryFixturePlaysToItsEndAndExitsZero) {
  // Four at a time: each plays in real time and needs little of the machine.
  const std::vector<std::string> files = {
      "av_h264_aac.mp4", "av_mpeg4_mp3.avi", "av_mkv.mkv",      "av_mpeg2_mp2.mpg", "av_theora_vorbis.ogg",
      "audio_s16.wav",   "audio_f32.wav",    "audio.mp3",       "audio.flac",       "audio_ac3_51.ac3",
      "video_only.mkv",  "two_audio.mkv",    "sub_first.mkv",   "dvdsub.mkv",       "dvbsub_2prog.ts",
      "ts_noservice.ts", "data_stream.nut",  "size_change.ts",  "nonsquare.mkv",    "metadata.mkv",
      "metadata.mp3",    "no_timestamps.h264", "ass_styles.mkv", "srt_beside.mkv", "mov_text.mp4",
      "font_attached.mkv", "ts_added_stream.ts", "late_video.mkv", "short_audio.mkv"};
  std::vector<TRun> runs(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> players;
  for (int worker = 0; worker < 4; ++worker)
    players.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        runs[i] = RunCli("--headless --subtitles " + Quoted(kst::test::Fixture(files[i])));
    });
  for (std::thread& t : players) t.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(runs[i].ExitCode, 0) << runs[i].Errors;
    const auto states = Starting(runs[i].Lines, "state: ");
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], "state: End");
    EXPECT_EQ(states.back(), "state: Stop");
  }
}

TEST(CliPlay, SnapshotShowsTheSubtitlesOnlyWhenAskedFor) {
  // demo.mkv: a subtitle panel at (432, 600), 416x88, from 2 s to 5 s.
  const std::string dir = kst::test::MakeTempDir("cli_snapshot");
  const std::string file = Quoted(kst::test::Fixture("demo.mkv"));
  for (const bool subtitles : {true, false}) {
    SCOPED_TRACE(subtitles ? "--subtitles" : "no subtitles");
    const std::string bmp = dir + (subtitles ? "/on.bmp" : "/off.bmp");
    const TRun run = RunCli(std::string("--headless --quit-after 6 ") + (subtitles ? "--subtitles " : "") +
                            "--snapshot-at 3.5 " + Quoted(bmp) + " " + file);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    ASSERT_EQ(Starting(run.Lines, "snapshot: ").size(), 1u) << run.Errors;
    const double share = BlackOrWhiteShare(bmp, 440, 608, 400, 72);
    if (subtitles)
      EXPECT_GT(share, 0.95);
    else
      EXPECT_LT(share, 0.7);
  }
}

TEST(CliPlay, SubFileIsTurnedOnAndSubDelayShiftsIt) {
  // srt_beside_other.srt (not found beside srt_beside.mkv by itself): one
  // event from 0 to 5 s, bottom centre; 1 s later with the delay.
  const std::string dir = kst::test::MakeTempDir("cli_subfile");
  const std::string media = kst::test::Fixture("srt_beside.mkv");
  const std::string other = kst::test::Fixture("srt_beside_other.srt");
  struct Case {
    const char* at;
    bool shown;
  };
  for (const Case& c : {Case{"0.5", false}, Case{"1.5", true}}) {
    SCOPED_TRACE(c.at);
    const std::string bmp = dir + "/at" + c.at + ".bmp";
    const TRun run = RunCli("--headless --quit-after 3 --sub-file " + Quoted(other) + " --sub-delay 1000 --snapshot-at " +
                            c.at + " " + Quoted(bmp) + " " + Quoted(media));
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    ASSERT_EQ(Starting(run.Lines, "snapshot: ").size(), 1u) << run.Errors;
    const double share = BlackOrWhiteShare(bmp, 30, 190, 260, 46);
    // Five letters in the default size cover about 2 % of the box.
    if (c.shown)
      EXPECT_GT(share, 0.01);
    else
      EXPECT_EQ(share, 0);
  }
  const TRun bad = RunCli("--headless --quit-after 0.5 --sub-file " + Quoted(dir + "/missing.srt") + " " + Quoted(media));
  EXPECT_NE(bad.Errors.find("missing.srt could not be read"), std::string::npos) << bad.Errors;
  EXPECT_EQ(RunCli("--sub-delay soon " + Quoted(media)).ExitCode, 2);
}

// A time before the first picture (late_video.mkv: sound from 0, pictures
// from 0.12 s) takes that first picture, as soon as it is on screen.
TEST(CliPlay, SnapshotBeforeTheFirstPictureTakesItAtOnce) {
  const std::string bmp = kst::test::MakeTempDir("cli_snapshot_first") + "/first.bmp";
  const TRun run = RunCli("--headless --quit-after 1 --snapshot-at 0 " + Quoted(bmp) + " " +
                          Quoted(kst::test::Fixture("late_video.mkv")));
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_EQ(Starting(run.Lines, "snapshot: "), std::vector<std::string>({"snapshot: 00:00:00.120 " + bmp}))
      << run.Errors;
}

TEST(CliPlay, PlaysToTheEndPrintingStatesPositionsAndLogs) {
  const std::string file = kst::test::Fixture("audio_s16.wav");
  const TRun run = RunCli("--headless " + Quoted(file));
  ASSERT_EQ(run.ExitCode, 0) << run.Errors;
  ASSERT_FALSE(run.Lines.empty());
  const auto states = Starting(run.Lines, "state: ");
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "state: Play");
  EXPECT_EQ(states[states.size() - 2], "state: End");
  EXPECT_EQ(states.back(), "state: Stop");
  EXPECT_EQ(run.Lines.back(), "state: Stop");
  const auto positions = Starting(run.Lines, "position: ");
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), "position: 00:00:02.000");
  EXPECT_EQ(Starting(run.Lines, "log: " + file + ": error or end of file").size(), 1u);
  EXPECT_EQ(run.Errors, "");
}

TEST(CliPlay, StandardInputFromAPipePlaysToTheEndLineByLine) {
  const TRun run = RunCli("--headless - < " + Quoted(kst::test::Fixture("audio_s16.wav")));
  ASSERT_EQ(run.ExitCode, 0) << run.Errors;
  const auto states = Starting(run.Lines, "state: ");
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[states.size() - 2], "state: End");
  EXPECT_EQ(states.back(), "state: Stop");
  // A pipe has no size, so the duration is only estimated: the positions run
  // to about its end.
  const auto positions = Starting(run.Lines, "position: ");
  ASSERT_FALSE(positions.empty());
  EXPECT_GE(positions.back(), "position: 00:00:01.9");
  EXPECT_EQ(Starting(run.Lines, "log: pipe:0: error or end of file").size(), 1u);
  // Not a terminal: no status line, nothing drawn in place.
  for (const std::string& line : run.Lines) EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
}

TEST(CliPlay, FailedOpenPrintsTheReasonAndExitsOne) {
  const std::string file = kst::test::Fixture("no_such_file.wav");
  const TRun run = RunCli("--headless " + Quoted(file));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Errors, file + ": no such file or directory\n");
  EXPECT_TRUE(Starting(run.Lines, "state: ").empty());
}

TEST(CliPlay, BadArgumentsExitTwo) {
  for (const std::string arguments : {"", "--volume 129 x.wav", "--seek", "--bogus x.wav", "--loop-list"}) {
    SCOPED_TRACE(arguments);
    const TRun run = RunCli(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Errors.find("usage: kestrune-cli play"), std::string::npos);
  }
}

// Several inputs play one after the other: a list's entries (relative names
// from its folder), then the files after it. Each entry is announced with its
// place and plays to its end with its own Play and End; the next one plays on
// from that end (no Stop between them), and one that cannot be opened is
// skipped with its reason (the file before it closed, Stop) while the rest
// play on. The exit code is 0 when one played, 1 when none could.
TEST(CliPlay, ListsPlayEachEntryInOrderAndSkipWhatCannotOpen) {
  const std::string dir = kst::test::MakeTempDir("cli_list");
  std::filesystem::create_directory(dir + "/empty");
  std::ofstream(dir + "/list.m3u") << "#EXTM3U\n" << kst::test::Fixture("audio_s16.wav") << "\nmissing.wav\n"
                                   << "#EXTINF:2,The tone\n" << kst::test::Fixture("tone_1k.wav") << "\n";
  // The order of the "playing:" and "state:" lines, a state said twice in a row once.
  const auto story = [](const TRun& run) {
    std::vector<std::string> lines;
    for (const std::string& l : run.Lines)
      if ((l.rfind("playing: ", 0) == 0 || l.rfind("state: ", 0) == 0) && (lines.empty() || lines.back() != l))
        lines.push_back(l);
    return lines;
  };
  const std::vector<std::string> played = {"state: Play", "state: End", "state: Stop"};
  std::vector<std::string> listStory = {"playing: [1/4] audio_s16.wav"};
  listStory.insert(listStory.end(), played.begin(), played.end());
  listStory.push_back("playing: [2/4] missing.wav");
  listStory.push_back("playing: [3/4] The tone");
  listStory.insert(listStory.end(), played.begin(), played.end());
  listStory.pop_back();  // the tone's end is the next file's start
  listStory.push_back("playing: [4/4] audio.mp3");
  listStory.insert(listStory.end(), played.begin(), played.end());
  const struct {
    const char* Name;
    std::string Arguments;
    int ExitCode;
    std::vector<std::string> Story;
    std::vector<std::string> Errors;  // in this order on standard error
  } cases[] = {
      {"list and file", Quoted(dir + "/list.m3u") + " " + Quoted(kst::test::Fixture("audio.mp3")), 0, listStory,
       {"play: [2/4] " + dir + "/missing.wav: no such file or directory (skipped)\n"}},
      {"none can open", Quoted(dir + "/a.wav") + " " + Quoted(dir + "/b.wav"), 1,
       {"playing: [1/2] a.wav", "playing: [2/2] b.wav"},
       {"play: [1/2] " + dir + "/a.wav: no such file or directory (skipped)\n",
        "play: [2/2] " + dir + "/b.wav: no such file or directory (skipped)\n"}},
      {"empty folder", Quoted(dir + "/empty"), 1, {},
       {"play: " + dir + "/empty: no media files in this folder\n", "play: nothing to play\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunCli("--headless --speed 2 " + c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
    EXPECT_EQ(story(run), c.Story);
    std::size_t at = 0;
    for (const std::string& error : c.Errors) {
      at = run.Errors.find(error, at);
      EXPECT_NE(at, std::string::npos) << error << " in:\n" << run.Errors;
    }
  }
  // One file looped plays again until the time is up.
  const TRun looped = RunCli("--headless --speed 4 --loop-file --quit-after 2.5 " +
                             Quoted(kst::test::Fixture("audio_s16.wav")));
  EXPECT_EQ(looped.ExitCode, 0) << looped.Errors;
  EXPECT_GE(Starting(looped.Lines, "state: Play").size(), 2u);
  EXPECT_TRUE(Starting(looped.Lines, "playing: ").empty());
  std::filesystem::remove_all(dir);
}

// Two files of one format as a list meet with no gap: the second plays on
// from the first's end on the device the first opened. SDL's disk audio
// driver writes what the device is given into a file (opening the device
// again starts the file afresh): both tones are in it, one after the other,
// with no quiet stretch where they meet.
TEST(CliPlay, AListOfOneFormatPlaysOnWithNoGap) {
  const std::string dir = kst::test::MakeTempDir("cli_gapless");
  const std::string capture = dir + "/sound.raw";
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  const std::string kept = driver ? driver : "";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  const TRun run = RunCli("--headless " + Quoted(kst::test::Fixture("seam_441.flac")) + " " +
                          Quoted(kst::test::Fixture("seam_882.flac")));
  if (driver)
    setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  std::vector<std::string> story;
  for (const std::string& l : run.Lines)
    if (l.rfind("playing: ", 0) == 0 || l.rfind("state: ", 0) == 0) story.push_back(l);
  EXPECT_EQ(story, (std::vector<std::string>{"playing: [1/2] seam_441.flac", "state: Play", "state: End",
                                             "playing: [2/2] seam_882.flac", "state: Play", "state: End",
                                             "state: Stop"}));

  // 16-bit stereo at the files' 44.1 kHz; the tones are at half scale, so
  // only a few samples around each zero crossing are quiet.
  constexpr int kRate = 44100, kLoud = 4000;
  std::ifstream in(capture, std::ios::binary);
  std::vector<std::int16_t> left;
  for (std::int16_t s[2]; in.read(reinterpret_cast<char*>(s), sizeof s);) left.push_back(s[0]);
  long first = -1, last = -1, longestQuiet = 0;
  for (long i = 0; i < static_cast<long>(left.size()); ++i) {
    if (std::abs(static_cast<int>(left[static_cast<std::size_t>(i)])) <= kLoud) continue;
    if (first < 0) first = i;
    if (last >= 0) longestQuiet = std::max(longestQuiet, i - last - 1);
    last = i;
  }
  ASSERT_GE(first, 0) << "no sound reached the device";
  EXPECT_NEAR(static_cast<double>(last - first) / kRate, 2.0, 0.01) << "not both seconds of tone, in one run";
  EXPECT_LT(static_cast<double>(longestQuiet) / kRate, 0.005)
      << "a gap of " << longestQuiet * 1000.0 / kRate << " ms where the files meet";
  std::filesystem::remove_all(dir);
}

// A bad speed, audio delay or loop is refused before anything opens, with
// the value and why.
TEST(CliPlay, BadSpeedDelayOrLoopIsNamed) {
  const struct {
    const char* Arguments;
    const char* Error;  // the first line on standard error
  } cases[] = {
      {"--speed 0.2 x.wav", "play: bad value '0.2' for --speed (0.25 to 4)"},
      {"--speed 4.01 x.wav", "play: bad value '4.01' for --speed (0.25 to 4)"},
      {"--speed nan x.wav", "play: bad value 'nan' for --speed (0.25 to 4)"},
      {"--speed fast x.wav", "play: bad value 'fast' for --speed (0.25 to 4)"},
      {"--audio-delay 0.5 x.wav", "play: bad value '0.5' for --audio-delay (milliseconds)"},
      {"--audio-delay 3600001 x.wav", "play: bad value '3600001' for --audio-delay (milliseconds)"},
      {"--ab-loop 2 1 x.wav", "play: bad value '1' for --ab-loop (B must come after A)"},
      {"--ab-loop 2 2 x.wav", "play: bad value '2' for --ab-loop (B must come after A)"},
      {"--ab-loop -1 2 x.wav", "play: bad value '-1' for --ab-loop (seconds)"},
      {"--ab-loop 1 x.wav", "play: bad value 'x.wav' for --ab-loop (seconds)"},
      {"--ab-loop 1", "play: --ab-loop needs a value"},
      {"--ab-loop 1 2 -", "play: --ab-loop needs a file to seek in, not standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TRun run = RunCli(c.Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Errors.substr(0, run.Errors.find('\n')), c.Error);
    EXPECT_TRUE(run.Lines.empty());
  }
}

TEST(CliInfo, PrintsTheReportWithTheChosenLineEndsOrTheReason) {
  const std::string file = kst::test::Fixture("av_h264_aac.mp4");
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "--crlf" : "plain");
    const TRun run = RunCli((crlf ? "--crlf " : "") + Quoted(file), "info");
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    ASSERT_GE(run.Lines.size(), 3u);
    const std::string end = crlf ? "\r" : "";
    EXPECT_EQ(run.Lines.front(), "File Name: " + file + end);
    EXPECT_EQ(run.Lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2" + end);
    for (const std::string& line : run.Lines) EXPECT_EQ(!line.empty() && line.back() == '\r', crlf) << line;
    EXPECT_EQ(Starting(run.Lines, "Stream #").size(), 2u);
  }

  const TRun piped = RunCli("- < " + Quoted(file), "info");
  ASSERT_EQ(piped.ExitCode, 0) << piped.Errors;
  ASSERT_GE(piped.Lines.size(), 2u);
  EXPECT_EQ(piped.Lines[0], "File Name: pipe:0");
  EXPECT_EQ(piped.Lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");

  const std::string missing = kst::test::Fixture("no_such_file.mp4");
  const TRun failed = RunCli(Quoted(missing), "info");
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_TRUE(failed.Lines.empty());
  EXPECT_EQ(failed.Errors, missing + ": no such file or directory\n");

  const TRun usage = RunCli("", "info");
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_NE(usage.Errors.find("usage: kestrune-cli info"), std::string::npos);
}

}  // namespace cli_tests
