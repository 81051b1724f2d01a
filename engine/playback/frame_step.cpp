#include "engine/playback/frame_step.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kst {

double NominalFrameDuration(const AVStream& stream) {
  for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate})
    if (rate.num > 0 && rate.den > 0) return static_cast<double>(rate.den) / rate.num;
  return 0;
}

std::int64_t NextPictureTarget(double pts, double frameDuration) {
  return std::llround((pts + frameDuration * (1 + TFrameStep::kMarginOfFrame)) * AV_TIME_BASE);
}

double TFrameStep::FrameDuration() const {
  const double stated = frameDuration_.load(std::memory_order_relaxed);
  return stated > 0 ? stated : kDefaultFrameDuration;
}

double TFrameStep::PictureStart(double pts) const {
  // The decoder stamps the landing with the target exactly as it was asked
  // (the same division), so equality is exact.
  return pts == landing_.load(std::memory_order_relaxed) ? pts - FrameDuration() * kMarginOfFrame : pts;
}

std::int64_t TFrameStep::Aim(double pictureStart) {
  const std::int64_t target = std::llround((pictureStart + FrameDuration() * kMarginOfFrame) * AV_TIME_BASE);
  landing_.store(static_cast<double>(target) / AV_TIME_BASE, std::memory_order_relaxed);
  return target;
}

bool TFrameStep::BackTarget(double pts, std::int64_t startUs, std::int64_t& targetUs) {
  if (!std::isfinite(pts)) return false;
  const double previous = PictureStart(pts) - FrameDuration();
  // Half a frame of slack: the first picture's time stamp may lie a
  // rounding after the file's start.
  if (previous + FrameDuration() / 2 < static_cast<double>(startUs) / AV_TIME_BASE) return false;
  targetUs = Aim(previous);
  return true;
}

std::int64_t TFrameStep::ResumeTarget(double pts) { return Aim(PictureStart(pts)); }

}  // namespace kst
