/*
 * Copies the interleaved 16-bit samples into the ring in runs that stop at its end, then stores
 * the new write position once.
 */
#include "engine/playback/waveform.h"

#include <algorithm>

namespace kst {

void TWaveform::Write(const std::int16_t* samples, int bytes) {
  int count = bytes / 2;
  int index = index_.load(std::memory_order_relaxed);
  while (count > 0) {
    // At index 131000, 200 samples go in as 72, then 128 from slot 0.
    const int n = std::min(count, kWaveSampleCount - index);
    for (int i = 0; i < n; ++i)
      samples_[static_cast<std::size_t>(index + i)].store(samples[i], std::memory_order_relaxed);
    index += n;
    if (index == kWaveSampleCount) index = 0;
    samples += n;
    count -= n;
  }
  index_.store(index, std::memory_order_relaxed);
}

}  // namespace kst
