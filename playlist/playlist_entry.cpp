/*
 * Picks a name to show for an entry and tells URLs from file names by the text alone, without
 * touching the disk.
 */
#include "playlist/playlist_entry.h"

namespace kst {

std::string DisplayName(const TPlaylistEntry& entry) {
  if (!entry.Title.empty()) return entry.Title;
  std::string_view path = entry.Path;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  // "/music/" gives "music"; a lone "/" is kept whole, as the part after its slash would be empty.
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

bool IsUrl(const std::string& path) {
  // scheme "://": a letter, then letters, digits, '+', '-' or '.'.
  const std::size_t colon = path.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // colon is at least 1 here, so path[0] exists.
  if (!letter(path[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = path[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace kst
