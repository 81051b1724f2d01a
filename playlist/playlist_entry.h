// One item of a playlist: what to open and what to call it.
#pragma once

#include <string>

namespace kst {

struct TPlaylistEntry {
  // A file name (its bytes as they are: a name need not be UTF-8) or a URL.
  std::string Path;
  // The list's own title for it (#EXTINF, TitleN=); empty when it gave none.
  std::string Title;

  bool operator==(const TPlaylistEntry&) const = default;
};

// The title when there is one, else the last part of the path.
std::string DisplayName(const TPlaylistEntry& entry);

// "scheme://...": a URL, passed to the player as it is.
bool IsUrl(const std::string& path);

}  // namespace kst
