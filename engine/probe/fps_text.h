// FpsText: a rate as the report writes it, e.g. ", 29.97 tbr", ", 25 tbr",
// ", 90k tbn".
#pragma once

#include <string>

namespace kst {

// Two decimals unless the rate is whole to the hundredth; thousands as "k"
// when it is a whole multiple of 1000. The decimal separator is the C
// library locale's.
std::string FpsText(double rate, const std::string& suffix);

}  // namespace kst
