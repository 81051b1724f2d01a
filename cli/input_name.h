// "-" on the command line is standard input, which FFmpeg calls pipe:0.
#pragma once

#include <string>

// Also FFmpeg's own names for it.
inline bool IsStandardInput(const std::string& fileName) {
  return fileName == "-" || fileName == "pipe:" || fileName == "pipe:0";
}

inline std::string MediaInputName(const std::string& fileName) { return fileName == "-" ? "pipe:0" : fileName; }
