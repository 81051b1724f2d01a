// "-" on the command line is standard input, which FFmpeg calls pipe:0.
#pragma once

#include <string>

inline bool IsStandardInput(const std::string& fileName) { return fileName == "-"; }

inline std::string MediaInputName(const std::string& fileName) {
  return IsStandardInput(fileName) ? "pipe:0" : fileName;
}
