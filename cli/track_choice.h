// The console player's choice of audio and subtitle stream by language
// (--audio-lang, --sub-lang), made once the file is open.
#pragma once

#include <string>
#include <vector>

#include "cli/play_options.h"
#include "kestrune/kestrune.h"

// Switches to the streams the language preferences choose, where no stream
// index (--audio-stream, --subtitle-stream) or subtitle file (--sub-file)
// was named, and returns the lines that tell what plays, one per kind asked
// for by index or language:
//   audio: #2 French — Commentaire (ac3, 1 ch)
//   audio: none in jpn; #1 English — Stereo (aac, 2 ch)
//   subtitles: #3 German (ass)        subtitles: none in jpn; off
std::vector<std::string> ChooseTracks(kst::TCustomPlayer& player, const TPlayOptions& options);
