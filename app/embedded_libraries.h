// The library files carried inside the program, keyed by the file names the
// loader looks for in the library folder. The table is generated at build
// time from the files the build was made against.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kst {

struct TEmbeddedFile {
  std::string Name;                     // file name in the library folder
  std::span<const std::uint8_t> Bytes;  // the whole file, byte for byte
};

std::vector<TEmbeddedFile> EmbeddedLibraries();

}  // namespace kst
