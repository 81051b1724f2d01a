// TWaveform: the sound given to the device, kept for the waveform drawn when
// a file has no pictures. The audio callback writes the ring; the play
// thread reads it without a lock, so a torn read only disturbs one drawing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kst {

inline constexpr int kWaveSampleCount = 131072;  // samples, all channels interleaved

class TWaveform {
 public:
  // The file has no pictures: the callback feeds the ring, the presenter
  // draws it. Set at open.
  void SetShown(bool shown) { shown_.store(shown, std::memory_order_relaxed); }
  bool Shown() const { return shown_.load(std::memory_order_relaxed); }

  // Audio callback: the interleaved samples just given to the device.
  void Write(const std::int16_t* samples, int bytes);
  // Audio callback: when it was last called (wall time, µs).
  void SetCallbackTime(std::int64_t us) { callbackTime_.store(us, std::memory_order_relaxed); }

  std::int16_t Sample(std::int64_t i) const {
    return samples_[static_cast<std::size_t>(i % kWaveSampleCount)].load(std::memory_order_relaxed);
  }
  int Index() const { return index_.load(std::memory_order_relaxed); }
  std::int64_t CallbackTime() const { return callbackTime_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> shown_{false};
  std::array<std::atomic<std::int16_t>, kWaveSampleCount> samples_{};
  std::atomic<int> index_{0};
  std::atomic<std::int64_t> callbackTime_{0};
};

}  // namespace kst
