// Playlist files: .m3u and .m3u8 (plain, or extended with #EXTM3U and
// #EXTINF titles) and .pls ([playlist], FileN=, TitleN=). Relative names are
// taken from the list's folder, URLs as they are; names are kept as the
// bytes the list has (a .m3u in another encoding still names its files).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist_entry.h"

namespace kst {

struct TListFile {
  std::vector<TPlaylistEntry> Entries;
  // The entry the list was at when it was saved by SavePlaylistFile; -1: none said.
  int Current = -1;
};

// The entries of a list's text. Folder: where relative names are taken from
// (empty: they stay relative).
TListFile ParseM3u(std::string_view text, const std::string& folder);
// False when the text is not a PLS list (no [playlist] section), with the
// reason in Error.
bool ParsePls(std::string_view text, const std::string& folder, TListFile& list, std::string& error);

// Reads FileName by its extension (.pls, else M3U). False when it cannot be
// read or is not a list, with the reason (naming the file) in Error.
bool ReadPlaylistFile(const std::string& fileName, TListFile& list, std::string& error);

// The list as extended M3U in UTF-8 (#EXTM3U, #EXTINF for titles), with the
// current entry on a line of its own that other players take as a comment.
// An entry whose name holds a line break cannot be written and is left out.
std::string FormatM3u8(const std::vector<TPlaylistEntry>& entries, int current);
// Writes FormatM3u8's text to FileName through a file beside it renamed into
// place, so a failed write leaves the former list whole.
bool SavePlaylistFile(const std::string& fileName, const std::vector<TPlaylistEntry>& entries, int current,
                      std::string& error);

}  // namespace kst
