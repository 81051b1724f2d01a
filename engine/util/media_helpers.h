// Packet and arithmetic helpers that mirror FFmpeg's inline ones.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

namespace kst {

// Releases a packet's data when it owns any; a packet that borrows its data
// (the flush marker, a demuxer's buffer) is left as it is.
void FreePacket(AVPacket* packet);

// Sign of a - b, with the cross products in 64 bits.
inline int CompareRational(AVRational a, AVRational b) {
  const std::int64_t d = std::int64_t{a.num} * b.den - std::int64_t{b.num} * a.den;
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

// num / den in floating point; a zero denominator gives inf or NaN.
inline double RationalAsDouble(AVRational r) { return r.num / static_cast<double>(r.den); }

// The lower bound is tested first.
inline int Clip(int value, int lo, int hi) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

}  // namespace kst
