#include "engine/playback/tempo_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/binding/avfilter_stubs.h"
#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {
// atempo's own range in FFmpeg 5.1 starts at half speed.
constexpr double kLowestFactor = 0.5;
// Speeds are handed to the filter as a fraction of integers: its option
// parser reads a decimal point by the C library's locale, which a host may
// have set to a comma.
constexpr long long kSpeedDenominator = 1000000;
}  // namespace

void TFilterGraphDeleter::operator()(AVFilterGraph* graph) const {
  if (graph && ff::avfilter_graph_free) ff::avfilter_graph_free(&graph);
}

TTempoStages TempoStagesFor(double speed) {
  TTempoStages stages;
  if (speed >= kLowestFactor) {
    stages.Factor[0] = speed;
    return stages;
  }
  // Two equal stages: 0.25 is 0.5 twice.
  stages.Factor[0] = stages.Factor[1] = std::sqrt(speed);
  stages.Count = 2;
  return stages;
}

void TTempoFilter::SetFormat(int sampleRate, int channels) {
  Reset();
  sampleRate_ = sampleRate;
  channels_ = channels;
}

bool TTempoFilter::Fail(const std::string& what, int code) {
  error_ = what;
  if (code < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff::av_strerror(code, text, sizeof text);
    error_ += std::string(": ") + text;
  }
  Reset();
  return false;
}

bool TTempoFilter::Open(double speed) {
  Reset();
  if (!ff::avfilter_graph_alloc || !ff::av_buffersrc_add_frame_flags) return Fail("libavfilter is not loaded", 0);
  if (sampleRate_ <= 0 || channels_ <= 0) return Fail("no sound format for the time stretch", 0);
  if (!in_) in_.reset(ff::av_frame_alloc());
  if (!out_) out_.reset(ff::av_frame_alloc());
  graph_.reset(ff::avfilter_graph_alloc());
  if (!in_ || !out_ || !graph_) return Fail("avfilter_graph_alloc() failed", AVERROR(ENOMEM));
  // The graph runs inside the audio callback: no threads of its own.
  graph_->nb_threads = 1;

  ff::av_frame_unref(in_.get());
  ff::av_channel_layout_default(&in_->ch_layout, channels_);
  char layout[64];
  if (in_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    std::snprintf(layout, sizeof layout, "channel_layout=0x%llx",
                  static_cast<unsigned long long>(in_->ch_layout.u.mask));
  else
    std::snprintf(layout, sizeof layout, "channels=%d", channels_);

  char args[256];
  std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=s16:%s", sampleRate_, sampleRate_,
                layout);
  int code = ff::avfilter_graph_create_filter(&source_, ff::avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                              graph_.get());
  if (code < 0) return Fail("the time stretch's source", code);
  AVFilterContext* last = source_;
  const TTempoStages stages = TempoStagesFor(speed);
  for (int i = 0; i < stages.Count; ++i) {
    std::snprintf(args, sizeof args, "tempo=%lld/%lld", std::llround(stages.Factor[i] * kSpeedDenominator),
                  kSpeedDenominator);
    AVFilterContext* stage = nullptr;
    const std::string name = "tempo" + std::to_string(i);
    code = ff::avfilter_graph_create_filter(&stage, ff::avfilter_get_by_name("atempo"), name.c_str(), args, nullptr,
                                            graph_.get());
    if (code < 0) return Fail("atempo", code);
    if ((code = ff::avfilter_link(last, 0, stage, 0)) < 0) return Fail("avfilter_link() failed", code);
    last = stage;
  }
  // The sink gives what the device plays: the format is pinned, so the
  // graph negotiates no conversion.
  std::snprintf(args, sizeof args, "sample_fmts=s16:sample_rates=%d", sampleRate_);
  AVFilterContext* format = nullptr;
  code = ff::avfilter_graph_create_filter(&format, ff::avfilter_get_by_name("aformat"), "format", args, nullptr,
                                          graph_.get());
  if (code < 0) return Fail("aformat", code);
  if ((code = ff::avfilter_link(last, 0, format, 0)) < 0) return Fail("avfilter_link() failed", code);
  code = ff::avfilter_graph_create_filter(&sink_, ff::avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                          graph_.get());
  if (code < 0) return Fail("the time stretch's sink", code);
  if ((code = ff::avfilter_link(format, 0, sink_, 0)) < 0) return Fail("avfilter_link() failed", code);
  if ((code = ff::avfilter_graph_config(graph_.get(), nullptr)) < 0) return Fail("avfilter_graph_config() failed", code);
  speed_ = speed;
  return true;
}

bool TTempoFilter::Push(const std::uint8_t* data, int bytes, double endSeconds) {
  if (!graph_ || draining_) return Fail("the time stretch takes no input now", 0);
  const int frameBytes = 2 * channels_;
  const int samples = bytes / frameBytes;
  if (samples <= 0) return true;
  const double start = endSeconds - static_cast<double>(samples) / sampleRate_;
  if (!fed_) {
    firstInput_ = start;
    outputEnd_ = start;
    fed_ = true;
  }
  inputEnd_ = endSeconds;
  // The frame only describes the caller's samples; the source copies them
  // (KEEP_REF on a frame without buffers), so nothing here is allocated.
  AVFrame& frame = *in_;
  // Described afresh each time: the library's compatibility code writes the
  // old layout fields into the frame it was given.
  ff::av_frame_unref(&frame);
  ff::av_channel_layout_default(&frame.ch_layout, channels_);
  frame.format = AV_SAMPLE_FMT_S16;
  frame.sample_rate = sampleRate_;
  frame.nb_samples = samples;
  frame.data[0] = const_cast<std::uint8_t*>(data);
  frame.linesize[0] = samples * frameBytes;
  frame.extended_data = frame.data;
  frame.pts = std::llround(start * sampleRate_);
  const int code = ff::av_buffersrc_add_frame_flags(source_, &frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  frame.data[0] = nullptr;
  if (code < 0) return Fail("av_buffersrc_add_frame() failed", code);
  return true;
}

void TTempoFilter::Drain() {
  if (!graph_ || draining_) return;
  draining_ = true;
  if (!fed_ || ff::av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) drained_ = true;
}

int TTempoFilter::Pull(std::uint8_t* out, int capacity) {
  if (!graph_ || drained_) return 0;
  const int frameBytes = 2 * channels_;
  int given = 0;
  while (capacity - given >= frameBytes) {
    if (outOffset_ >= out_->nb_samples) {
      ff::av_frame_unref(out_.get());
      outOffset_ = 0;
      const int code = ff::av_buffersink_get_frame(sink_, out_.get());
      if (code == AVERROR(EAGAIN)) break;
      if (code == AVERROR_EOF) {
        drained_ = true;
        break;
      }
      if (code < 0) {
        Fail("av_buffersink_get_frame() failed", code);
        return -1;
      }
      if (out_->format != AV_SAMPLE_FMT_S16 || out_->ch_layout.nb_channels != channels_) {
        Fail("the time stretch gave another sound format", 0);
        return -1;
      }
    }
    const int n = std::min(out_->nb_samples - outOffset_, (capacity - given) / frameBytes);
    std::memcpy(out + given, out_->data[0] + static_cast<std::ptrdiff_t>(outOffset_) * frameBytes,
                static_cast<std::size_t>(n) * frameBytes);
    outOffset_ += n;
    given += n * frameBytes;
    samplesOut_ += n;
  }
  // The stretch keeps each output sample at its input time divided by the
  // speed; the tail a drain gives never runs past the input.
  if (fed_)
    outputEnd_ = std::min(firstInput_ + static_cast<double>(samplesOut_) * speed_ / sampleRate_, inputEnd_);
  return given;
}

void TTempoFilter::Reset() {
  graph_.reset();
  source_ = nullptr;
  sink_ = nullptr;
  if (out_) ff::av_frame_unref(out_.get());
  outOffset_ = 0;
  draining_ = false;
  drained_ = false;
  fed_ = false;
  samplesOut_ = 0;
  speed_ = 1;
}

}  // namespace kst
