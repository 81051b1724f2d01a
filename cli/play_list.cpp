/*
 * Builds the playlist and its loop from the play options, then words the console's text from the
 * list's current entry. StartLine puts Counter's text before the name, and both return an empty
 * string while no entry is current.
 */
#include "cli/play_list.h"

#include <cstdio>

#include "cli/play_options.h"
#include "playlist/playlist_inputs.h"

TConsolePlaylist::TConsolePlaylist(const TPlayOptions& options) {
  kst::TExpandedInputs inputs = kst::ExpandInputs(options.FileNames);
  for (const std::string& problem : inputs.Problems) std::fprintf(stderr, "play: %s\n", problem.c_str());
  list_.Assign(std::move(inputs.Entries), kst::TPlaylist::kNone);
  // LoopFile is tested first, so it wins when both loops are asked for.
  list_.SetLoop(options.LoopFile   ? kst::TPlaylistLoop::File
                : options.LoopList ? kst::TPlaylistLoop::List
                                   : kst::TPlaylistLoop::None);
}

std::string TConsolePlaylist::Counter() const {
  if (!Counted() || list_.Current() == kst::TPlaylist::kNone) return {};
  // Current counts from 0, so index 1 of 5 entries gives "[2/5] ".
  return "[" + std::to_string(list_.Current() + 1) + "/" + std::to_string(list_.Count()) + "] ";
}

std::string TConsolePlaylist::StartLine() const {
  if (list_.Current() == kst::TPlaylist::kNone) return {};
  return "playing: " + Counter() + kst::DisplayName(list_.Entry(list_.Current()));
}
