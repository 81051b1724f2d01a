// TFrameStep: where the steps back and the resume after steps seek to.
//
// A step back is a precise seek into the picture before the one on screen;
// a resume after steps is a precise seek into the picture on screen, so the
// sound starts with it. A precise seek shows the picture whose span holds
// the target, stamped with the target when it starts before it. The target
// lies a little (kMarginOfFrame of a frame) into the picture's span rather
// than at its start: a picture a time stamp rounding earlier (Matroska keeps
// milliseconds) would otherwise hold it. The picture a step seek landed on
// thus shows the target as its time; the next step counts from the start
// it stands for, so repeated steps do not drift.
//
// Threads: the host's operations (under the component's guard); the frame
// duration is set where the video stream opens.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

struct AVStream;

namespace kst {

// Seconds per picture as the stream states it (its average frame rate, else
// its base rate); 0 when it states none.
double NominalFrameDuration(const AVStream& stream);

// The precise seek's target (µs) that shows the picture after the one shown
// at Pts (seconds): a little into its span, also when Pts is a step seek's
// landing, which lies a little into its own picture's span. A picture that
// starts later (a gap in the times) is shown at its own time.
std::int64_t NextPictureTarget(double pts, double frameDuration);

class TFrameStep {
 public:
  static constexpr double kMarginOfFrame = 0.125;
  // Without a stated rate a step counts this long.
  static constexpr double kDefaultFrameDuration = 0.04;

  // The video stream that opened (0: its rate is not known).
  void SetFrameDuration(double seconds) { frameDuration_.store(seconds, std::memory_order_relaxed); }
  double FrameDuration() const;

  // The precise seek's target (µs, the file's own time line) of a step back
  // from the picture shown at Pts (seconds); false at the first picture
  // (none before StartUs).
  bool BackTarget(double pts, std::int64_t startUs, std::int64_t& targetUs);
  // The target that shows the picture at Pts again.
  std::int64_t ResumeTarget(double pts);

  // A step moved the picture since the pause: the sound stands elsewhere.
  void SetStepped(bool stepped) { stepped_.store(stepped, std::memory_order_relaxed); }
  bool Stepped() const { return stepped_.load(std::memory_order_relaxed); }

 private:
  // Where the picture shown at Pts starts: Pts, or the start a step seek's
  // landing stands for.
  double PictureStart(double pts) const;
  std::int64_t Aim(double pictureStart);

  std::atomic<double> frameDuration_{0};
  // The time the last step seek's picture is shown at (its target).
  std::atomic<double> landing_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<bool> stepped_{false};
};

}  // namespace kst
