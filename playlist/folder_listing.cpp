/*
 * Turns a folder into a sorted list of media file paths, judging each file's type by the ending of
 * its name alone. ListFolder walks the folder once, keeps the regular files that IsMediaFileName
 * accepts, sorts the bare names and then joins the folder to them. The name tests share
 * HasExtension, which folds ASCII letters only and expects the extension in upper case.
 */
#include "playlist/folder_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "playlist/natural_order.h"

namespace kst {

namespace {

bool EndsWithNoCase(std::string_view name, std::string_view upperSuffix) {
  if (name.size() < upperSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - upperSuffix.size());
  return std::equal(tail.begin(), tail.end(), upperSuffix.begin(), [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
  });
}

// A name needs at least one character before the dot: for MP3, "a.mp3" passes (5 > 4) and ".mp3"
// does not (4 > 4).
bool HasExtension(std::string_view name, std::string_view upperExtension) {
  return name.size() > upperExtension.size() + 1 && name[name.size() - upperExtension.size() - 1] == '.' &&
         EndsWithNoCase(name, upperExtension);
}

}  // namespace

const std::vector<std::string_view>& MediaExtensions() {
  static const std::vector<std::string_view> kExtensions = {
      "AVI", "AVM", "ASF", "WMV", "AVS", "FLV", "MKV", "MOV", "3GP", "MP4", "MPG", "MPEG", "DAT", "OGM",
      "VOB", "RM",  "RMVB", "TS", "TP",  "IFO", "NSV", "MP3", "AAC", "WAV", "WMA", "CDA",  "FLAC", "M4A",
      "MID", "MKA", "MP2", "MPA", "MPC", "APE", "OFR", "OGG", "RA",  "WV",  "TTA", "AC3", "DTS"};
  return kExtensions;
}

bool IsMediaFileName(std::string_view name) {
  const auto& all = MediaExtensions();
  return std::any_of(all.begin(), all.end(), [&](std::string_view e) { return HasExtension(name, e); });
}

bool IsListFileName(std::string_view name) {
  return HasExtension(name, "M3U") || HasExtension(name, "M3U8") || HasExtension(name, "PLS");
}

bool ListFolder(const std::string& folder, std::vector<std::string>& files, std::string& error) {
  namespace fs = std::filesystem;
  files.clear();
  std::error_code code;
  fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, code);
  if (code) {
    error = folder + ": " + code.message();
    return false;
  }
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(code)) {
    if (code) break;
    // An error code apart from the walk's own lets an entry that cannot be examined be skipped
    // without ending the listing.
    std::error_code kind;
    // A link to a file counts as the file.
    if (!it->is_regular_file(kind)) continue;
    std::string name = it->path().filename().string();
    if (IsMediaFileName(name)) names.push_back(std::move(name));
  }
  // A failed increment can leave the iterator at the end, so the loop may stop without reaching
  // its own test. The names gathered so far are dropped and files stays empty.
  if (code) {
    error = folder + ": " + code.message();
    return false;
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
  for (const std::string& name : names) files.push_back((fs::path(folder) / name).string());
  return true;
}

}  // namespace kst
