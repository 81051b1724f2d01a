// TTempoFilter: the sound stretched in time with its pitch kept, for a
// playback speed other than 1: libavfilter's atempo (two in a chain below
// half speed, the filter's own lower limit), interleaved signed 16-bit in and
// out at the device's rate and channel count.
//
// One graph serves one speed. A new speed drains the graph (its tail plays at
// the speed it was fed at) and the next graph starts where the last input
// ended, so every sample given out maps to stream time at one speed: the
// graph's first input time plus its output count times its speed. That is
// the time the heard clock is anchored to. At speed 1 no graph exists and
// the sound goes past it untouched.
//
// Thread: the audio callback's alone (made, fed, drained and freed there; a
// stream's open and close run while no callback does).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "engine/util/av_owners.h"

namespace kst {

struct TFilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const;
};
using AVFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;

// The atempo factors whose product is Speed, each within the filter's range.
// Count: how many (1 or 2).
struct TTempoStages {
  double Factor[2] = {1, 1};
  int Count = 1;
};
TTempoStages TempoStagesFor(double speed);

class TTempoFilter {
 public:
  TTempoFilter() = default;
  TTempoFilter(const TTempoFilter&) = delete;
  TTempoFilter& operator=(const TTempoFilter&) = delete;

  // The device's format; what was held goes.
  void SetFormat(int sampleRate, int channels);
  // A graph is made (and not yet fully drained).
  bool Active() const { return graph_ != nullptr; }
  // The speed of the graph; 1 without one.
  double Speed() const { return graph_ ? speed_ : 1.0; }
  // Its input has ended (a new speed, or the end of the sound): Pull gives
  // the tail, then 0 with Drained() true.
  bool Draining() const { return draining_; }
  bool Drained() const { return drained_; }

  // Makes the graph for Speed (not 1). False with the reason in Error().
  bool Open(double speed);
  // Feeds Bytes of sound whose last sample ends at EndSeconds of the stream.
  // False with the reason in Error(): the graph is freed then.
  bool Push(const std::uint8_t* data, int bytes, double endSeconds);
  // No more input: the graph gives out what it holds.
  void Drain();
  // Up to Capacity bytes of stretched sound into Out (whole samples); 0 when
  // the graph needs more input or is drained, -1 on a library failure.
  int Pull(std::uint8_t* out, int capacity);
  // The stream time at the end of what Pull gave last (seconds).
  double OutputEnd() const { return outputEnd_; }
  // Frees the graph and what it held: a seek, a close, a drained graph.
  void Reset();
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what, int code);

  int sampleRate_ = 0;
  int channels_ = 0;
  double speed_ = 1;
  AVFilterGraphPtr graph_;
  AVFilterContext* source_ = nullptr;  // owned by the graph
  AVFilterContext* sink_ = nullptr;
  AVFramePtr in_;   // describes the caller's samples; never owns them
  AVFramePtr out_;  // the sink's frame being given out
  int outOffset_ = 0;  // samples of out_ already given
  bool draining_ = false;
  bool drained_ = false;
  // The stream time of the graph's first input sample, of the end of its
  // input, and its samples given out so far.
  double firstInput_ = 0;
  double inputEnd_ = 0;
  bool fed_ = false;
  std::int64_t samplesOut_ = 0;
  double outputEnd_ = 0;
  std::string error_;
};

}  // namespace kst
