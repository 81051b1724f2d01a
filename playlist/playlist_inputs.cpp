/*
 * Turns each input into playlist entries, in the order given, by walking lists recursively and
 * reading folders through ListFolder. Entries and problems gather in one result passed down the
 * recursion, so an input that cannot be read adds a message and the rest still go on.
 */
#include "playlist/playlist_inputs.h"

#include <filesystem>
#include <system_error>

#include "playlist/folder_listing.h"
#include "playlist/list_files.h"

namespace kst {

namespace {

void Expand(const TPlaylistEntry& input, int depth, TExpandedInputs& out) {
  namespace fs = std::filesystem;
  const std::string& name = input.Path;
  std::error_code code;
  // Tested before the disk is asked, so a URL ending like a list file stays an entry.
  if (IsUrl(name) || name == "-") {
    out.Entries.push_back(input);
    return;
  }
  // A failed lookup gives false here instead of throwing.
  if (fs::is_directory(fs::path(name), code)) {
    std::vector<std::string> files;
    std::string error;
    if (!ListFolder(name, files, error)) {
      out.Problems.push_back(error);
      return;
    }
    if (files.empty()) out.Problems.push_back(name + ": no media files in this folder");
    for (std::string& file : files) out.Entries.push_back({std::move(file), {}});
    return;
  }
  if (IsListFileName(name) && fs::is_regular_file(fs::path(name), code)) {
    // The user's own inputs are depth 0, so lists at depths 0 to 3 are read and one at 4 is
    // refused.
    if (depth >= kListDepth) {
      out.Problems.push_back(name + ": lists inside lists go too deep");
      return;
    }
    TListFile list;
    std::string error;
    if (!ReadPlaylistFile(name, list, error)) {
      out.Problems.push_back(error);
      return;
    }
    if (list.Entries.empty()) out.Problems.push_back(name + ": the list is empty");
    for (const TPlaylistEntry& entry : list.Entries) Expand(entry, depth + 1, out);
    return;
  }
  // A file, or a name that is not there: opening it tells what is wrong.
  out.Entries.push_back(input);
}

}  // namespace

TExpandedInputs ExpandInputs(const std::vector<std::string>& inputs) {
  TExpandedInputs out;
  for (const std::string& input : inputs) Expand({input, {}}, 0, out);
  return out;
}

}  // namespace kst
