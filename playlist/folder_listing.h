// The media files of a folder, as a playlist takes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kst {

// The extensions (upper case, no dot) of the files the window's Open dialog
// offers as video and audio.
const std::vector<std::string_view>& MediaExtensions();

// True when Name ends in one of MediaExtensions (any case).
bool IsMediaFileName(std::string_view name);

// True when Name ends in .m3u, .m3u8 or .pls (any case).
bool IsListFileName(std::string_view name);

// The media files directly in Folder (no subfolders), in natural order
// (NaturalLess), each as Folder/name. False when the folder cannot be read,
// with the reason in Error.
bool ListFolder(const std::string& folder, std::vector<std::string>& files, std::string& error);

}  // namespace kst
