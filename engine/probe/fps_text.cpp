/*
 * Rounds a rate to whole hundredths and uses that integer to choose between two decimals, none, or
 * thousands with a "k".
 */
#include "engine/probe/fps_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kst {

namespace {
std::string FormatRate(const char* format, double rate, const std::string& suffix) {
  // The first call only measures; the second writes, with its closing zero landing in the string's
  // own terminator.
  const int size = std::snprintf(nullptr, 0, format, rate, suffix.c_str());
  std::string text(size > 0 ? size : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, rate, suffix.c_str());
  return text;
}
}  // namespace

std::string FpsText(double rate, const std::string& suffix) {
  // The program runs with round-to-nearest-even, so halves go to the even neighbour.
  const std::int64_t v = std::llrint(rate * 100);
  // 29.97 gives 2997, which keeps its decimals; 25 gives 2500, a whole number; 90000 gives
  // 9000000, a multiple of 100000, and becomes "90k".
  if (v % 100 != 0) return FormatRate(", %3.2f %s", rate, suffix);
  if (v % (100 * 1000) != 0) return FormatRate(", %1.0f %s", rate, suffix);
  return FormatRate(", %1.0fk %s", rate / 1000, suffix);
}

}  // namespace kst
