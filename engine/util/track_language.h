// Languages and labels of a file's tracks, for the menus and the language
// preferences of the window and the console: ISO 639 codes as files tag
// them ("eng", "fre", "fr", "pt-BR"), readable names, and one line per track.
// Pure text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrune/types.h"

namespace kst {

// The form two codes of one language share: the three-letter terminology
// code for the languages known here ("en", "eng" -> "eng"; "fre", "fr",
// "fra" -> "fra"), the lower-cased code otherwise. A region or script after
// '-' or '_' is left out ("pt-BR" -> "por"). Empty and "und" (undetermined)
// give "".
std::string LanguageKey(std::string_view code);

// True when both name the same known or unknown language; never for empty
// or undetermined ones.
bool SameLanguage(std::string_view a, std::string_view b);

// The English name of a language known here ("English" for "en", "eng"),
// else the code as written; "" for empty and undetermined ones.
std::string LanguageName(std::string_view code);

// "eng,fra, de" -> {"eng", "fra", "de"}: the items of a comma-separated
// preference list, blanks trimmed, empty items left out.
std::vector<std::string> SplitLanguageList(std::string_view list);

// The stream of Kind that the first language of Preferred (in its order) that
// any such stream has chooses: the first stream of that language. -1 when
// none of them has any.
int PickTrackByLanguage(const std::vector<TStreamInfo>& streams, TStreamKind kind,
                        const std::vector<std::string>& preferred);

// One line that tells tracks apart in a menu or a log:
//   "English — Stereo (aac, 2 ch)"     language, title, codec, channels
//   "French (ac3, 6 ch)"               without a title
//   "film.fr.srt — French"             a subtitle file: its name first
//   "Track 3 (aac, 2 ch)", "Track 3"   nothing else known (the stream index)
// The dash is U+2014, in UTF-8.
std::string TrackLabel(const TStreamInfo& stream);

}  // namespace kst
