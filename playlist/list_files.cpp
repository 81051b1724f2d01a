/*
 * Reads and writes playlists as text. ReadPlaylistFile loads the whole file, picks ParsePls or
 * ParseM3u by the file's name and passes on the list's folder, against which Resolve places
 * relative names. Both parsers work through the text with Lines and Trim. SavePlaylistFile goes
 * the other way: FormatM3u8 makes the text, with a kCurrentTag line that ParseM3u reads back as
 * Current, and a rename puts it in place. PLS lists are read but not written.
 */
#include "playlist/list_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "playlist/folder_listing.h"

namespace kst {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Ours: other players skip it as a comment.
constexpr std::string_view kCurrentTag = "#KESTRUNE-CURRENT:";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Each line without its end (LF or CRLF; a lone CR ends a line too, as old
// Mac lists have it), after a UTF-8 byte-order mark.
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // These are views into text, so the caller's buffer must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Running to i == size yields a last line that has no line end; a text that does end with one
  // yields a final empty line, which both parsers skip. In "a\r\nb" the CR at 1 ends "a", the LF
  // is stepped over and start becomes 3.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char p = prefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != p) return false;
  }
  return true;
}

// The name must not be empty, since its first character is read; both parsers check that before
// calling. Normalising works on the text without looking at the disk: "../a.mp3" in "/music/lists"
// becomes "/music/a.mp3".
std::string Resolve(std::string_view name, const std::string& folder) {
  if (IsUrl(std::string(name)) || folder.empty() || name.front() == '/') return std::string(name);
  return (std::filesystem::path(folder) / std::filesystem::path(std::string(name))).lexically_normal().string();
}

// Of the endings IsListFileName accepts, only pls ends in s, so the last letter settles it.
bool IsPlsFileName(const std::string& name) {
  return IsListFileName(name) && name.size() >= 4 && (name.back() == 's' || name.back() == 'S');
}

bool ParseIndex(std::string_view text, int& value) {
  // At most nine digits keep the value (up to 999999999) within a 32-bit int, with no overflow
  // test in the loop. After a false return value may hold part of a number and must not be used.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

TListFile ParseM3u(std::string_view text, const std::string& folder) {
  TListFile list;
  std::string title;  // from the #EXTINF before the entry
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (StartsWithNoCase(line, "#EXTINF:")) {
        // #EXTINF:seconds[ attributes],title: the title is after the first comma.
        const std::size_t comma = line.find(',');
        title = comma == std::string_view::npos ? std::string() : std::string(Trim(line.substr(comma + 1)));
      } else if (line.substr(0, kCurrentTag.size()) == kCurrentTag) {
        int index = 0;
        if (ParseIndex(line.substr(kCurrentTag.size()), index)) list.Current = index;
      }
      continue;
    }
    list.Entries.push_back({Resolve(line, folder), std::move(title)});
    // The title serves one entry only, and a moved-from string has no guaranteed content, so it is
    // emptied explicitly.
    title.clear();
  }
  // Tested after the loop because the tag may stand before the entries it counts. With 3 entries
  // an index of 2 is kept and 3 becomes -1.
  if (list.Current >= static_cast<int>(list.Entries.size())) list.Current = -1;
  return list;
}

bool ParsePls(std::string_view text, const std::string& folder, TListFile& list, std::string& error) {
  list = {};
  bool inPlaylist = false, sawSection = false;
  // By N: the list may give them in any order and leave numbers out.
  std::map<int, TPlaylistEntry> entries;
  for (std::string_view line : Lines(text)) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      inPlaylist = StartsWithNoCase(line, "[playlist]");
      sawSection = sawSection || inPlaylist;
      continue;
    }
    if (!inPlaylist) continue;
    // The first equals sign splits the line, so a value may hold more of them: "File1=a=b.mp3"
    // names "a=b.mp3".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    int n = 0;
    if (StartsWithNoCase(key, "file") && ParseIndex(key.substr(4), n)) {
      if (!value.empty()) entries[n].Path = Resolve(value, folder);
    } else if (StartsWithNoCase(key, "title") && ParseIndex(key.substr(5), n)) {
      entries[n].Title = std::string(value);
    }
    // NumberOfEntries, LengthN and Version say nothing the entries do not.
  }
  if (!sawSection) {
    error = "no [playlist] section";
    return false;
  }
  // The map runs in ascending N, so File1 comes before File3 whatever the order of the lines. A
  // number with a title but no file has an empty path and is left out.
  for (auto& [n, entry] : entries)
    if (!entry.Path.empty()) list.Entries.push_back(std::move(entry));
  return true;
}

bool ReadPlaylistFile(const std::string& fileName, TListFile& list, std::string& error) {
  list = {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = fileName + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets a fail bit on text, not the bad bit of in, so it is no read error: as M3U
  // it gives an empty list, as PLS the missing-section error.
  if (in.bad()) {
    error = fileName + ": cannot be read";
    return false;
  }
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  // With "." in place of an empty folder, Resolve still normalises the names: "x/../a.mp3" becomes
  // "a.mp3".
  const std::string base = folder.empty() ? std::string(".") : folder;
  if (IsPlsFileName(fileName)) {
    if (!ParsePls(text.str(), base, list, error)) {
      error = fileName + ": " + error;
      return false;
    }
    return true;
  }
  list = ParseM3u(text.str(), base);
  return true;
}

std::string FormatM3u8(const std::vector<TPlaylistEntry>& entries, int current) {
  std::string text = "#EXTM3U\n";
  // The saved index counts written entries, because a reader never sees the skipped ones: with
  // current 2 and entry 0 skipped, 1 is saved. It stays -1, and no tag is written, when current
  // matches no written entry.
  int written = 0, writtenCurrent = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TPlaylistEntry& entry = entries[i];
    if (entry.Path.empty() || entry.Path.find_first_of("\r\n") != std::string::npos) continue;
    if (static_cast<int>(i) == current) writtenCurrent = written;
    std::string title = entry.Title;
    // A line break inside a title would make the rest of it read as an entry of its own.
    for (char& c : title)
      if (c == '\r' || c == '\n') c = ' ';
    if (!title.empty()) text += "#EXTINF:-1," + title + "\n";
    // A name that starts like a comment would be read as one: "./" keeps it a name.
    text += (entry.Path.front() == '#' ? "./" : "") + entry.Path + "\n";
    ++written;
  }
  if (writtenCurrent >= 0) text += std::string(kCurrentTag) + std::to_string(writtenCurrent) + "\n";
  return text;
}

bool SavePlaylistFile(const std::string& fileName, const std::vector<TPlaylistEntry>& entries, int current,
                      std::string& error) {
  namespace fs = std::filesystem;
  const std::string text = FormatM3u8(entries, current);
  const std::string temporary = fileName + ".new";
  std::error_code code;
  // A failure here is not reported at once: opening the temporary file then fails and supplies the
  // reason, and the rename sets code anew.
  if (const fs::path folder = fs::path(fileName).parent_path(); !folder.empty()) fs::create_directories(folder, code);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Flushing here brings out a late write error, such as a full disk, before the former list is
    // replaced.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
      error = temporary + ": " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
    }
  }
  // The block above has closed the stream, so the file is complete before it takes the list's
  // name.
  fs::rename(temporary, fileName, code);
  if (code) {
    error = fileName + ": " + code.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kst
