// What a user names on a command line or drops on a window, made into
// playlist entries: a list file gives its entries, a folder its media files,
// anything else (a file, a URL, "-") is an entry of its own.
#pragma once

#include <string>
#include <vector>

#include "playlist/playlist_entry.h"

namespace kst {

struct TExpandedInputs {
  std::vector<TPlaylistEntry> Entries;
  // Each input that gave nothing, with why: a list or folder that could not
  // be read, or one with no media in it.
  std::vector<std::string> Problems;
};

// A list naming a list is followed this deep; deeper ones (or a list that
// names itself) are left out as a problem.
inline constexpr int kListDepth = 4;

TExpandedInputs ExpandInputs(const std::vector<std::string>& inputs);

}  // namespace kst
