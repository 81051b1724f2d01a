/*
 * Compares and names languages whose tags come in different forms, and builds track choice and
 * track labels on that. Primary reduces a tag to its lower-case language part, and Find looks that
 * up in a fixed table. LanguageKey turns the result into one code per language, which SameLanguage
 * compares and PickTrackByLanguage relies on through it. LanguageName takes the same path to a
 * readable name for TrackLabel.
 */
#include "engine/util/track_language.h"

#include <algorithm>
#include <cctype>

namespace kst {

namespace {

// The codes must be in lower case, because Find compares them exactly with text that Primary has
// lower-cased.
struct TLanguage {
  const char* Two;            // ISO 639-1
  const char* Terminology;    // ISO 639-2/T, the key
  const char* Bibliographic;  // ISO 639-2/B where it differs (Matroska writes these), else ""
  const char* Name;
};

// The languages films and their tracks are most often tagged with.
constexpr TLanguage kLanguages[] = {
    {"en", "eng", "", "English"},       {"fr", "fra", "fre", "French"},      {"de", "deu", "ger", "German"},
    {"es", "spa", "", "Spanish"},       {"it", "ita", "", "Italian"},        {"pt", "por", "", "Portuguese"},
    {"nl", "nld", "dut", "Dutch"},      {"ru", "rus", "", "Russian"},        {"ja", "jpn", "", "Japanese"},
    {"zh", "zho", "chi", "Chinese"},    {"ko", "kor", "", "Korean"},         {"ar", "ara", "", "Arabic"},
    {"hi", "hin", "", "Hindi"},         {"sv", "swe", "", "Swedish"},        {"no", "nor", "", "Norwegian"},
    {"nb", "nob", "", "Norwegian Bokmål"}, {"nn", "nno", "", "Norwegian Nynorsk"}, {"da", "dan", "", "Danish"},
    {"fi", "fin", "", "Finnish"},       {"pl", "pol", "", "Polish"},         {"cs", "ces", "cze", "Czech"},
    {"sk", "slk", "slo", "Slovak"},     {"hu", "hun", "", "Hungarian"},      {"ro", "ron", "rum", "Romanian"},
    {"el", "ell", "gre", "Greek"},      {"tr", "tur", "", "Turkish"},        {"he", "heb", "", "Hebrew"},
    {"uk", "ukr", "", "Ukrainian"},     {"bg", "bul", "", "Bulgarian"},      {"hr", "hrv", "", "Croatian"},
    {"sr", "srp", "", "Serbian"},       {"sl", "slv", "", "Slovenian"},      {"et", "est", "", "Estonian"},
    {"lv", "lav", "", "Latvian"},       {"lt", "lit", "", "Lithuanian"},     {"is", "isl", "ice", "Icelandic"},
    {"ga", "gle", "", "Irish"},         {"cy", "cym", "wel", "Welsh"},       {"ca", "cat", "", "Catalan"},
    {"eu", "eus", "baq", "Basque"},     {"gl", "glg", "", "Galician"},       {"fa", "fas", "per", "Persian"},
    {"th", "tha", "", "Thai"},          {"vi", "vie", "", "Vietnamese"},     {"id", "ind", "", "Indonesian"},
    {"ms", "msa", "may", "Malay"},      {"ta", "tam", "", "Tamil"},          {"bn", "ben", "", "Bengali"},
    {"ur", "urd", "", "Urdu"},          {"la", "lat", "", "Latin"},          {"sq", "sqi", "alb", "Albanian"},
    {"mk", "mkd", "mac", "Macedonian"}, {"hy", "hye", "arm", "Armenian"},    {"ka", "kat", "geo", "Georgian"},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for a negative char, which bytes of UTF-8 text can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The language part of a tag, lower-cased: "pt-BR" -> "pt".
std::string Primary(std::string_view code) {
  code = Trimmed(code);
  return Lower(code.substr(0, code.find_first_of("-_")));
}

// Both callers turn away an empty or "und" code before searching.
const TLanguage* Find(const std::string& primary) {
  for (const TLanguage& l : kLanguages)
    if (primary == l.Two || primary == l.Terminology || primary == l.Bibliographic) return &l;
  return nullptr;
}

}  // namespace

std::string LanguageKey(std::string_view code) {
  const std::string primary = Primary(code);
  if (primary.empty() || primary == "und") return "";
  const TLanguage* known = Find(primary);
  // A code outside the table stands for itself, so two tracks tagged alike still match; "fr",
  // "fre" and "fra-CA" all give "fra".
  return known ? known->Terminology : primary;
}

bool SameLanguage(std::string_view a, std::string_view b) {
  const std::string key = LanguageKey(a);
  // Two tracks without a language do not count as the same, hence the test for an empty key.
  return !key.empty() && key == LanguageKey(b);
}

std::string LanguageName(std::string_view code) {
  const std::string primary = Primary(code);
  if (primary.empty() || primary == "und") return "";
  const TLanguage* known = Find(primary);
  // An unknown code is shown as the caller wrote it, keeping its letter case and region.
  return known ? known->Name : std::string(Trimmed(code));
}

std::vector<std::string> SplitLanguageList(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trimmed(list.substr(0, comma));
    // Blank items are dropped: "en, ,fr," gives "en" and "fr".
    if (!item.empty()) items.emplace_back(item);
    // Must leave before the next line: npos + 1 wraps to 0, which would remove nothing and loop
    // for ever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

int PickTrackByLanguage(const std::vector<TStreamInfo>& streams, TStreamKind kind,
                        const std::vector<std::string>& preferred) {
  // Preferences form the outer loop, so their order outweighs stream order: with streams "jpn"
  // then "eng", the list "en", "ja" picks the English one. Among streams of one language the first
  // wins.
  for (const std::string& language : preferred) {
    const auto match = std::find_if(streams.begin(), streams.end(), [&](const TStreamInfo& s) {
      return s.Kind == kind && SameLanguage(s.Language, language);
    });
    // Returns the stream's own Index field, not its position in the vector; -1 means no preference
    // matched.
    if (match != streams.end()) return match->Index;
  }
  return -1;
}

// A stream with language "eng", title "Commentary", codec "ac3" and 6 channels, not from a file,
// becomes "English — Commentary (ac3, 6 ch)".
std::string TrackLabel(const TStreamInfo& stream) {
  static constexpr const char* kDash = " \u2014 ";
  const std::string language = LanguageName(stream.Language);
  const std::string title(Trimmed(stream.Title));
  // A subtitle file is known by its name; its language comes from the name.
  const std::string first = stream.FromFile ? title : language;
  const std::string second = stream.FromFile ? language : title;
  std::string head = first;
  // A title that merely repeats the language name is left out, and the dash appears only between
  // two parts.
  if (!second.empty() && second != first) head += (head.empty() ? "" : kDash) + second;

  std::string details = stream.Codec;
  if (stream.Channels > 0) details += (details.empty() ? "" : ", ") + std::to_string(stream.Channels) + " ch";

  // With neither language nor title, the stream's index keeps the label from being empty.
  if (head.empty()) head = "Track " + std::to_string(stream.Index);
  return details.empty() ? head : head + " (" + details + ")";
}

}  // namespace kst
