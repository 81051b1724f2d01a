// Track languages and labels: ISO 639 codes as files and users write them,
// the menus' one-line labels, and the choice of a track by a preference list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/util/track_language.h"

using namespace kst;

namespace {

// The defaults let a row spell out just the fields its label or choice depends on.
TStreamInfo Stream(int index, TStreamKind kind, std::string language, std::string title = "", std::string codec = "",
                   int channels = 0, bool fromFile = false) {
  TStreamInfo s;
  s.Index = index;
  s.Kind = kind;
  s.Language = std::move(language);
  s.Title = std::move(title);
  s.Codec = std::move(codec);
  s.Channels = channels;
  s.FromFile = fromFile;
  return s;
}

}  // namespace

// Two-letter codes and both three-letter forms (fre and fra) count as one language; a region after
// '-' or '_' and outer blanks are dropped. Codes outside the table match themselves without case,
// but not by prefix: "enm" is not "en". Empty and "und" mean unknown and match nothing, not even
// themselves.
TEST(TrackLanguage, CodesOfOneLanguageMatchInAnyFormAndCase) {
  struct TCase {
    const char* A;
    const char* B;
    bool Same;
  };
  const TCase cases[] = {
      {"en", "eng", true},     {"ENG", "en", true},    {"fre", "fra", true},   {"fr", "fre", true},
      {"ger", "de", true},     {"deu", "GER", true},   {"pt-BR", "por", true}, {"zh_TW", "chi", true},
      {" eng ", "en", true},   {"eng", "fra", false},  {"en", "enm", false},   {"xyz", "XYZ", true},
      {"xyz", "xy", false},    {"", "", false},        {"und", "und", false},  {"und", "", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(SameLanguage(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

// An unknown code is returned as it is so that a menu still has something to show, while "und"
// gives an empty name.
TEST(TrackLanguage, NamesTheKnownLanguagesAndKeepsOtherCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"eng", "English"}, {"en", "English"}, {"fre", "French"}, {"GER", "German"},  {"pt-BR", "Portuguese"},
      {"nob", "Norwegian Bokmål"}, {"tlh", "tlh"}, {"und", ""}, {"", ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(LanguageName(code), name) << code;
}

// Language and title are joined by a dash, or stand alone if the other is empty. With neither, the
// stream's Index gives "Track 3". Codec and channels go in brackets, and an empty codec or zero
// channels is left out, brackets included when both are missing.
TEST(TrackLanguage, LabelTellsLanguageTitleCodecAndChannels) {
  const std::pair<TStreamInfo, const char*> cases[] = {
      {Stream(1, TStreamKind::Audio, "eng", "Stereo", "aac", 2), "English \u2014 Stereo (aac, 2 ch)"},
      {Stream(2, TStreamKind::Audio, "fre", "", "ac3", 6), "French (ac3, 6 ch)"},
      {Stream(2, TStreamKind::Audio, "", "Commentary", "opus", 2), "Commentary (opus, 2 ch)"},
      {Stream(3, TStreamKind::Audio, "", "", "aac", 2), "Track 3 (aac, 2 ch)"},
      {Stream(3, TStreamKind::Audio, "und", "", "", 0), "Track 3"},
      {Stream(4, TStreamKind::Subtitle, "tlh", "", "ass"), "tlh (ass)"},
      {Stream(5, TStreamKind::Subtitle, "ger", "Forced", "subrip"), "German \u2014 Forced (subrip)"},
      // A subtitle file: its name, then its language; a name alone without one.
      {Stream(6, TStreamKind::Subtitle, "fr", "film.fr.srt", "", 0, true), "film.fr.srt \u2014 French"},
      {Stream(7, TStreamKind::Subtitle, "", "film.srt", "", 0, true), "film.srt"},
  };
  for (const auto& [stream, label] : cases) EXPECT_EQ(TrackLabel(stream), label) << label;
}

// The preference list is walked first and the streams second. For "jpn,FRA,eng" no track is
// Japanese, then French matches 2 and 3 and the earlier one wins, although English track 1 comes
// before both. The kind must match too: "de" finds no audio track, since German exists here just
// as subtitles.
TEST(TrackLanguage, FirstPreferredLanguageTheFileHasChoosesItsFirstTrack) {
  const std::vector<TStreamInfo> streams = {
      Stream(0, TStreamKind::Video, "eng"),     Stream(1, TStreamKind::Audio, "eng"),
      Stream(2, TStreamKind::Audio, "fre"),     Stream(3, TStreamKind::Audio, "fra"),
      Stream(4, TStreamKind::Subtitle, "ger"),  Stream(5, TStreamKind::Subtitle, "de", "film.de.srt", "", 0, true),
  };
  struct TCase {
    TStreamKind Kind;
    const char* List;
    // Expected stream index, or -1 when no preferred language is present or the list is empty.
    int Chosen;
  };
  const TCase cases[] = {
      {TStreamKind::Audio, "fr", 2},        {TStreamKind::Audio, "jpn,FRA,eng", 2}, {TStreamKind::Audio, "en,fr", 1},
      {TStreamKind::Audio, "jpn", -1},      {TStreamKind::Audio, "", -1},           {TStreamKind::Audio, " ,de", -1},
      {TStreamKind::Subtitle, "de", 4},     {TStreamKind::Subtitle, "eng", -1},     {TStreamKind::Video, "eng", 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PickTrackByLanguage(streams, c.Kind, SplitLanguageList(c.List)), c.Chosen) << c.List;
}

TEST(TrackLanguage, PreferenceListSplitsAtCommasWithoutBlanksOrEmptyItems) {
  EXPECT_EQ(SplitLanguageList(" eng, fra ,,de "), (std::vector<std::string>{"eng", "fra", "de"}));
  // A list of blanks and commas means no preference, not one empty code.
  EXPECT_TRUE(SplitLanguageList(" , ").empty());
}
