// TSilentOutput: the sound output of a machine without an audio device. It
// asks the audio callback for one device buffer at a time, at the pace the
// device would, into a scratch buffer nobody hears; so the audio clock runs
// on and the picture, the waveform, the position and the end of the file
// come as with sound.
//
// Threads: Start and Stop on the thread that opens and closes the stream
// components; the callback runs on a thread of its own ("kst-silent"),
// which sleeps on a condition until the next buffer is due and ends when
// Stop (or the destructor) wakes it. Whoever calls Stop makes sure a
// callback blocked inside (waiting for a packet) returns, as with a device:
// the audio queue is aborted first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kst {

class TSilentOutput {
 public:
  // SDL's audio callback: fills Length bytes of Buffer.
  using TCallback = void (*)(void* userdata, std::uint8_t* buffer, int length);

  TSilentOutput() = default;
  ~TSilentOutput() { Stop(); }
  TSilentOutput(const TSilentOutput&) = delete;
  TSilentOutput& operator=(const TSilentOutput&) = delete;

  // Calls Callback with BufferBytes bytes once per Period, from now on.
  // False when the thread cannot be made.
  bool Start(TCallback callback, void* userdata, int bufferBytes, std::chrono::microseconds period);
  // Returns once the thread has ended; no callback runs afterwards.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Run();

  TCallback callback_ = nullptr;
  void* userdata_ = nullptr;
  std::chrono::microseconds period_{0};
  std::vector<std::uint8_t> scratch_;  // allocated once, at Start
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace kst
