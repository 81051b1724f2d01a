// kestrune-cli play --audio-lang / --sub-lang on a file of two sound tracks
// in two languages and a German subtitle track: which streams play, told
// once each, and the stream options winning over the languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// Lines of standard output that start with Prefix, after a short run.
std::vector<std::string> PlayLines(const std::string& options, const std::string& prefix, int& exitCode) {
  const std::string cli = std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli";
  std::string out;
  exitCode = kst::test::RunCommand("'" + cli + "' play --headless --no-keys --no-status --quit-after 0.3 " + options +
                                       " '" + kst::test::Fixture("tracks.mkv") + "' 2>/dev/null",
                                   out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(CliTracks, LanguagePreferencesChooseTheStreamsAndSayWhichOnce) {
  ASSERT_TRUE(std::filesystem::exists(std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli"));
  const std::string eng = "#1 English \u2014 Stereo (aac, 2 ch)", fra = "#2 French \u2014 Commentaire (ac3, 1 ch)";
  struct TCase {
    std::string Options, Prefix;
    std::string Line;  // the one line of that kind; empty: none at all
  };
  const std::vector<TCase> cases = {
      {"--audio-lang fra", "audio: ", "audio: " + fra},
      {"--audio-lang FR", "audio: ", "audio: " + fra},
      {"--audio-lang fre,eng", "audio: ", "audio: " + fra},
      {"--audio-lang deu,en,fr", "audio: ", "audio: " + eng},
      {"--audio-lang jpn", "audio: ", "audio: none in jpn; " + eng},
      {"--audio-stream 1 --audio-lang fra", "audio: ", "audio: " + eng},
      {"--audio-stream 2", "audio: ", "audio: " + fra},
      {"--sub-lang de", "subtitles: ", "subtitles: #3 German (ass)"},
      {"--sub-lang jpn,en", "subtitles: ", "subtitles: none in jpn,en; off"},
      {"--subtitle-stream -1 --sub-lang ger", "subtitles: ", "subtitles: off"},
      {"--audio-lang fra", "subtitles: ", ""},
  };
  // Four at a time: each run is short, and mostly waits.
  std::vector<std::vector<std::string>> lines(cases.size());
  std::vector<int> codes(cases.size(), -1);
  for (std::size_t i = 0; i < cases.size(); i += 4) {
    std::vector<std::thread> runs;
    for (std::size_t j = i; j < std::min(i + 4, cases.size()); ++j)
      runs.emplace_back([&, j] { lines[j] = PlayLines(cases[j].Options, cases[j].Prefix, codes[j]); });
    for (std::thread& t : runs) t.join();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Options);
    EXPECT_EQ(codes[i], 0);
    const std::vector<std::string> expected =
        cases[i].Line.empty() ? std::vector<std::string>{} : std::vector<std::string>{cases[i].Line};
    EXPECT_EQ(lines[i], expected);
  }
}

TEST(CliTracks, AnEmptyLanguageListIsRefused) {
  int code = -1;
  PlayLines("--audio-lang ' , '", "", code);
  EXPECT_EQ(code, 2);
}
