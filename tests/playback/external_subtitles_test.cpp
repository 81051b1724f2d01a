// Subtitle files beside the video: which files belong to it, how their bytes
// are read, and what events come out (srt_beside.mkv's side files,
// tools/gen/fixtures.h).
#include "engine/playback/external_subtitles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"

using namespace kst;

namespace {

TEST(SideSubtitles, FoundByBaseNameAndLanguageSuffixOnly) {
  const std::string dir = kst::test::MakeTempDir("side");
  for (const char* name : {"film.mkv", "film.srt", "film.en.srt", "film.pt-BR.ass", "film.SSA", "film.de.vtt",
                           "film.en.forced.srt", "film2.srt", "film_other.srt", "film.txt", "other.en.srt", "film.1.srt"})
    std::ofstream(std::filesystem::path(dir) / name) << "x";
  struct Want {
    const char* name;
    const char* language;
  };
  const Want wanted[] = {{"film.SSA", ""},  {"film.de.vtt", "de"},      {"film.en.srt", "en"},
                         {"film.pt-BR.ass", "pt-BR"}, {"film.srt", ""}};
  const std::vector<TSideSubtitle> found = FindSideSubtitles(dir + "/film.mkv");
  ASSERT_EQ(found.size(), std::size(wanted));
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(std::filesystem::path(found[i].Path).filename(), wanted[i].name);
    EXPECT_EQ(found[i].Language, wanted[i].language) << wanted[i].name;
  }
  EXPECT_TRUE(FindSideSubtitles("http://example.invalid/film.mkv").empty());
  std::filesystem::remove_all(dir);
}

TEST(SideSubtitles, EncodingIsUtf8UnlessTheBytesSayOtherwise) {
  struct Case {
    std::string_view bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"plain ASCII\r\n", true},
      {"\xC3\x89T\xC3\x89 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // ÉTÉ €, an emoji
      {"\xEF\xBB\xBF" "BOM then text", true},
      {"\xFF\xFEU\0T\0F\0", true},    // UTF-16 by its mark: the demuxer's business
      {"\xC9T\xC9 \xC0 GR\xDCN", false},  // Windows-1252
      {"cut short \xC3", false},
      {"overlong \xC0\xAF", false},
      {"surrogate \xED\xA0\x80", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SubtitleEncodingFor(c.bytes, "WINDOWS-1252"), c.utf8 ? "" : "WINDOWS-1252") << c.bytes;
}

class SideSubtitleFiles : public ::testing::Test {
 protected:
  void SetUp() override { kst::test::LoadSystemLibraries(); }
};

TEST_F(SideSubtitleFiles, ReadThroughTheDemuxersWithTheFallbackNamed) {
  struct Case {
    const char* suffix;
    long long startMs, durationMs;
    const char* text;  // the end of the event line, in UTF-8
    bool fallback;
  };
  const Case cases[] = {
      {".srt", 500, 1000, "KESTRUNE", false},
      {".fr.srt", 2000, 1000, "\xC3\x89T\xC3\x89 \xC3\x80 GR\xC3\x9CN", true},
      {".de.vtt", 3500, 1000, "HHHH", false},
  };
  const std::string media = kst::test::Fixture("srt_beside.mkv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    const TSideSubtitle file{media.substr(0, media.size() - 4) + c.suffix, ""};
    TExternalSubtitle read;
    std::string note, error;
    ASSERT_TRUE(ReadExternalSubtitle(file, "WINDOWS-1252", read, note, error)) << error;
    EXPECT_EQ(note, c.fallback ? "not UTF-8, read as WINDOWS-1252" : "");
    ASSERT_EQ(read.Events.size(), 1u);
    EXPECT_EQ(read.Events[0].StartMs, c.startMs);
    EXPECT_EQ(read.Events[0].DurationMs, c.durationMs);
    EXPECT_TRUE(read.Events[0].Line.ends_with(c.text)) << read.Events[0].Line;
    EXPECT_TRUE(read.Header.empty());  // not ASS: the default style
  }
  // A file no demuxer takes is refused with a reason.
  const std::string dir = kst::test::MakeTempDir("side-bad");
  std::ofstream(dir + "/bad.srt") << "\x01\x02 not subtitles at all";
  TExternalSubtitle read;
  std::string note, error;
  EXPECT_FALSE(ReadExternalSubtitle({dir + "/bad.srt", ""}, "WINDOWS-1252", read, note, error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(dir);
}

// Windows-1252 leaves five bytes undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
// An event holding one is read as ISO-8859-1, which maps every byte, the
// others still as the fallback (0x80 is the euro sign there); the note says
// how many events were not.
TEST_F(SideSubtitleFiles, AnEventTheFallbackCannotReadIsReadAsLatin1) {
  const std::string dir = kst::test::MakeTempDir("side-undefined");
  std::ofstream(dir + "/film.srt", std::ios::binary) << "1\r\n00:00:01,000 --> 00:00:02,000\r\n\x80 CAF\xC9\r\n\r\n"
                                                        "2\r\n00:00:03,000 --> 00:00:04,000\r\nNA\xCFVE \x81\x8D\r\n\r\n"
                                                        "3\r\n00:00:05,000 --> 00:00:06,000\r\nGR\xDCN \x80\r\n\r\n";
  TExternalSubtitle read;
  std::string note, error;
  ASSERT_TRUE(ReadExternalSubtitle({dir + "/film.srt", ""}, "WINDOWS-1252", read, note, error)) << error;
  EXPECT_EQ(note, "not UTF-8, read as WINDOWS-1252, 1 event of 3 as ISO-8859-1");
  const char* texts[] = {"\xE2\x82\xAC CAF\xC3\x89", "NA\xC3\x8FVE \xC2\x81\xC2\x8D", "GR\xC3\x9CN \xE2\x82\xAC"};
  ASSERT_EQ(read.Events.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(read.Events[i].StartMs, 1000 + 2000 * static_cast<long long>(i));
    EXPECT_TRUE(read.Events[i].Line.ends_with(texts[i])) << read.Events[i].Line;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
