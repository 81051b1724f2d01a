// Fuzz target: subtitle rectangles and palettes through ConvertPalette and
// BlendSubtitleRect (SubtitleBlendCase).
#include <cstdint>

#include "fuzz/fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kst::fuzz::SubtitleBlendCase(data, size);
  return 0;
}
