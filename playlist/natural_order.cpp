#include "playlist/natural_order.h"

namespace kst {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0, 1 as A's run of digits (from I) is below, equal to or above B's
// (from J); both indices move past their runs.
int CompareNumbers(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
  // Leading zeros do not change the value.
  while (i < a.size() && a[i] == '0' && i + 1 < a.size() && IsDigit(a[i + 1])) ++i;
  while (j < b.size() && b[j] == '0' && j + 1 < b.size() && IsDigit(b[j + 1])) ++j;
  std::size_t ei = i, ej = j;
  while (ei < a.size() && IsDigit(a[ei])) ++ei;
  while (ej < b.size() && IsDigit(b[ej])) ++ej;
  // More digits (no leading zeros left): the larger number, however long.
  int order = ei - i < ej - j ? -1 : ei - i > ej - j ? 1 : 0;
  for (std::size_t x = i, y = j; order == 0 && x < ei; ++x, ++y)
    if (a[x] != b[y]) order = a[x] < b[y] ? -1 : 1;
  i = ei;
  j = ej;
  return order;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (const int order = CompareNumbers(a, i, b, j); order != 0) return order < 0;
      continue;
    }
    const char x = Lower(a[i]), y = Lower(b[j]);
    // Bytes compare unsigned: names in UTF-8 sort after plain ASCII.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;
}

}  // namespace kst
