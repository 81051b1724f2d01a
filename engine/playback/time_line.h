// What the read thread learns of the input when it opens it and every stage
// that reports positions or times pictures needs: fixed from then on.
#pragma once

#include <cstdint>

namespace kst {

struct TTimeLine {
  // µs: positions are measured from the start and clamped to the duration
  // (-1: unknown).
  std::int64_t StartUs = 0;
  std::int64_t DurationUs = -1;
  // A numbered image sequence: no positions and no end line.
  bool ImageSequence = false;
  // A capture device: it never ends.
  bool CaptureDevice = false;
};

}  // namespace kst
