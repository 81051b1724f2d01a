#include "engine/playback/master_clock.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/binding/avutil_stubs.h"

namespace kst {

double WallClockSeconds() { return static_cast<double>(ff::av_gettime()) / 1000000.0; }

THeardClock AnchorHeardClock(double soundEnd, double soundEndAt, double latency, double callbackSeconds,
                             double rate) {
  // SoundEnd is heard at CallbackSeconds + Latency + SoundEndAt.
  return THeardClock{soundEnd - (latency + soundEndAt + callbackSeconds) * rate, soundEnd, rate};
}

double HeardAt(const THeardClock& clock, double nowSeconds) {
  return std::min(clock.Offset + nowSeconds * clock.Rate, clock.Limit);
}

double SmoothHeardOffset(double previous, double measured, double rate) {
  constexpr double kJitter = 0.004;  // s: wake-up noise of the callback thread
  constexpr double kGain = 0.125;
  if (!std::isfinite(previous) || std::fabs(measured - previous) > kJitter * rate) return measured;
  return previous + (measured - previous) * kGain;
}

namespace {
// Starts a wait for a picture at its first call (Since 0) and tells whether
// the wait has time left.
bool WithinPictureWait(std::int64_t& since, std::int64_t now) {
  if (since == 0) since = now;
  return now - since < kPictureWaitUs;
}
}  // namespace

TMasterClock::TMasterClock(const TControl& control, int syncType, TSyncCorrection correction,
                           std::function<void()> onSoundHeard)
    : control_(control), syncType_(syncType), correction_(correction), onSoundHeard_(std::move(onSoundHeard)) {}

// A sequence lock: the callback writes an anchor about every 20 ms, and
// a resume or a device's open now and then; readers retry the few loads
// only when a write ran meanwhile, and writers never meet but by chance.
THeardClock TMasterClock::LoadHeard() const {
  for (;;) {
    const unsigned before = heardSequence_.load(std::memory_order_acquire);
    const THeardClock clock{heardOffset_.load(std::memory_order_relaxed),
                            heardLimit_.load(std::memory_order_relaxed), heardRate_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1u) == 0 && heardSequence_.load(std::memory_order_relaxed) == before) return clock;
  }
}

void TMasterClock::StoreHeard(const THeardClock& clock) {
  unsigned sequence = heardSequence_.load(std::memory_order_relaxed);
  while ((sequence & 1u) != 0 ||
         !heardSequence_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
    if ((sequence & 1u) != 0) {
      std::this_thread::yield();  // another writer's few stores
      sequence = heardSequence_.load(std::memory_order_relaxed);
    }
  }
  std::atomic_thread_fence(std::memory_order_release);
  heardOffset_.store(clock.Offset, std::memory_order_relaxed);
  heardLimit_.store(clock.Limit, std::memory_order_relaxed);
  heardRate_.store(clock.Rate, std::memory_order_relaxed);
  heardSequence_.store(sequence + 2, std::memory_order_release);
}

bool TMasterClock::HeardClockRunning() const {
  // Callbacks come a little late at times; this much past the end of what
  // was given is still a running device.
  constexpr double kStallSlack = 0.1;
  const THeardClock heard = LoadHeard();
  return std::isfinite(heard.Offset) &&
         heard.Offset + WallClockSeconds() * heard.Rate < heard.Limit + kStallSlack * heard.Rate;
}

double TMasterClock::AudioClock() const {
  if (correction_ == scPerPicture) {
    const THeardClock heard = LoadHeard();
    if (std::isfinite(heard.Offset)) return HeardAt(heard, WallClockSeconds());
  }
  // Stretched sound in the output buffer: each byte of it stands for Rate
  // times its playing time of the stream.
  const double stretchedEnd = stretchedEnd_.load(std::memory_order_relaxed);
  const bool stretched = std::isfinite(stretchedEnd);
  double clock = stretched ? stretchedEnd : DecodedEnd();
  // Signed 16-bit samples of the device's format.
  const int bytesPerSecond = HasAudio() ? SampleRate() * 2 * Channels() : 0;
  if (bytesPerSecond != 0)
    clock -= static_cast<double>(PendingBytes()) / bytesPerSecond *
             (stretched ? stretchedRate_.load(std::memory_order_relaxed) : 1.0);
  return clock;
}

double TMasterClock::VideoClock() const {
  const double pts = CurrentPts();
  if (control_.Paused()) return pts;
  const std::int64_t elapsedUs = ff::av_gettime() - CurrentPtsTime();
  return pts + static_cast<double>(elapsedUs) / 1000000.0 * videoRate_.load(std::memory_order_relaxed);
}

double TMasterClock::MasterClock() const {
  // The sound of a picture comes Delay later: the picture is due while the
  // sound of Delay before it is heard.
  if (syncType_ == 0 && HasAudio()) return AudioClock() + AppliedAudioDelay();
  return VideoClock();
}

double TMasterClock::MasterRate() const {
  if (syncType_ == 0 && HasAudio() && correction_ == scPerPicture) {
    const THeardClock heard = LoadHeard();
    if (std::isfinite(heard.Offset)) return heard.Rate;
  }
  return Speed();
}

void TMasterClock::SetSpeed(double speed) {
  constexpr double kMin = 0.25, kMax = 4.0;
  speed_.store(std::isnan(speed) ? 1.0 : std::clamp(speed, kMin, kMax), std::memory_order_relaxed);
}

bool TMasterClock::PerPictureWithSound() const {
  return correction_ == scPerPicture && syncType_ == 0 && HasAudio() && HasVideo();
}

void TMasterClock::SetAudioFormat(int sampleRate, int channels) {
  sampleRate_.store(sampleRate, std::memory_order_relaxed);
  channels_.store(channels, std::memory_order_relaxed);
}

void TMasterClock::DeviceOpened(double latency) {
  deviceLatency_.store(latency);
  StoreHeard(THeardClock{std::numeric_limits<double>::quiet_NaN(), 0, 1});
}

void TMasterClock::AnchorHeard(double soundEnd, double soundEndAt, double callbackSeconds, int serial, double rate) {
  THeardClock anchor =
      AnchorHeardClock(soundEnd, soundEndAt, deviceLatency_.load(std::memory_order_relaxed), callbackSeconds, rate);
  // Offsets of two rates do not compare: a new speed's anchor is taken whole.
  const THeardClock previous = LoadHeard();
  if (previous.Rate == rate) anchor.Offset = SmoothHeardOffset(previous.Offset, anchor.Offset, rate);
  StoreHeard(anchor);
  // The sound of a new position is heard: a seek's first picture waits for it.
  if (heardSerial_.exchange(serial, std::memory_order_relaxed) != serial && onSoundHeard_) onSoundHeard_();
}

void TMasterClock::AudioOpened(int serial) {
  releasedSerial_ = serial;
  heldSince_ = 0;
}

bool TMasterClock::HoldForFirstPicture(bool packetsQueued, bool inputEnded, std::int64_t nowUs) {
  // A picture slow to decode (4K, on frame threads that give their first
  // picture only after several packets) or to make a texture for would
  // otherwise start behind the sound; a file without pictures does not
  // wait. Before the first packet the streams may not all be open yet, and
  // a callback left to wait for it would give the first sound at once,
  // before any picture.
  if (soundStarted_) return false;
  if (!packetsQueued) return !inputEnded;
  if (HasVideo() && (queuedSerial_.load(std::memory_order_relaxed) < 0 || !SurfaceReady()) &&
      WithinPictureWait(soundReadyAt_, nowUs))
    return true;
  soundStarted_ = true;
  return false;
}

bool TMasterClock::HoldForSeekPicture(int serial, bool givingSilence, std::int64_t nowUs) {
  // At 4K the decoder needs 100-250 ms to reach a seek's target, and the
  // sound would lead the pictures by that much. The decoded sound stays in
  // the output buffer meanwhile.
  if (releasedSerial_ == serial || givingSilence) return false;
  // A newer seek's sound waits its own time: the older one waited for a
  // picture that no longer comes.
  if (heldFor_ != serial) {
    heldFor_ = serial;
    heldSince_ = 0;
  }
  if (HasVideo() && !videoAttached_.load() && queuedSerial_.load(std::memory_order_relaxed) != serial &&
      WithinPictureWait(heldSince_, nowUs))
    return true;
  releasedSerial_ = serial;
  heldSince_ = 0;
  return false;
}

void TMasterClock::PictureShown(double pts, std::int64_t nowUs) {
  currentPts_.store(pts, std::memory_order_relaxed);
  currentPtsTime_.store(nowUs, std::memory_order_relaxed);
  // A new speed moves the video clock from this picture on, so the position
  // does not jump back or ahead over the time since the last one.
  videoRate_.store(Speed(), std::memory_order_relaxed);
}

void TMasterClock::StartVideoTiming() {
  frameTimer_.store(static_cast<double>(ff::av_gettime()) / 1000000.0);
  currentPtsTime_.store(ff::av_gettime());
}

void TMasterClock::Resumed() {
  // The sound stopped where the device ran out of it and goes on from there
  // now; the next callback anchors it precisely.
  THeardClock heard = LoadHeard();
  if (std::isfinite(heard.Offset)) {
    heard.Offset = heard.Limit - WallClockSeconds() * heard.Rate;
    StoreHeard(heard);
  }
  const std::int64_t now = ff::av_gettime();
  const std::int64_t shownAt = CurrentPtsTime();
  frameTimer_.store(FrameTimer() + static_cast<double>(now - shownAt) / 1000000.0, std::memory_order_relaxed);
  currentPtsTime_.store(now, std::memory_order_relaxed);
}

}  // namespace kst
