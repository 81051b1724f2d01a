// Names in the order people expect: runs of digits compare as numbers
// (file2 before file10), letters without regard to case.
#pragma once

#include <string_view>

namespace kst {

// A strict weak order; names equal but for case or leading zeros fall back
// to their bytes, so no two different names compare equal.
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace kst
