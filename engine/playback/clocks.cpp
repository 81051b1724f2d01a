// Clocks, pause and seek. The clocks are read on the play thread and the
// user-interface thread while the audio callback and the play thread move
// their inputs; a reading may mix values one callback or one picture apart.
#include "engine/playback/clocks.h"

#include <algorithm>
#include <cmath>

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/util/main_thread.h"

namespace kst {

double WallClockSeconds() { return static_cast<double>(ff::av_gettime()) / 1000000.0; }

THeardClock AnchorHeardClock(double soundEnd, double soundEndAt, double latency, double callbackSeconds) {
  // SoundEnd is heard at CallbackSeconds + Latency + SoundEndAt.
  return THeardClock{soundEnd - latency - soundEndAt - callbackSeconds, soundEnd};
}

double HeardAt(const THeardClock& clock, double nowSeconds) {
  return std::min(clock.Offset + nowSeconds, clock.Limit);
}

double SmoothHeardOffset(double previous, double measured) {
  constexpr double kJitter = 0.004;  // s: wake-up noise of the callback thread
  constexpr double kGain = 0.125;
  if (!std::isfinite(previous) || std::fabs(measured - previous) > kJitter) return measured;
  return previous + (measured - previous) * kGain;
}

bool HeardClockRunning(const PlaybackState& state) {
  // Callbacks come a little late at times; this much past the end of what
  // was given is still a running device.
  constexpr double kStallSlack = 0.1;
  const double offset = state.Audio.HeardOffset.load(std::memory_order_relaxed);
  return std::isfinite(offset) &&
         offset + WallClockSeconds() < state.Audio.HeardLimit.load(std::memory_order_relaxed) + kStallSlack;
}

double GetAudioClock(const PlaybackState& state) {
  if (state.Options.SyncCorrection == scPerPicture) {
    const double offset = state.Audio.HeardOffset.load(std::memory_order_relaxed);
    if (std::isfinite(offset))
      return HeardAt(THeardClock{offset, state.Audio.HeardLimit.load(std::memory_order_relaxed)}, WallClockSeconds());
  }
  double clock = state.Audio.Clock.load(std::memory_order_relaxed);
  // Signed 16-bit samples of the device's format.
  const int bytesPerSecond =
      state.Audio.Stream.load(std::memory_order_relaxed) ? state.Audio.SampleRate * 2 * state.Audio.Channels : 0;
  if (bytesPerSecond != 0) clock -= static_cast<double>(PendingAudioBytes(state)) / bytesPerSecond;
  return clock;
}

double GetVideoClock(const PlaybackState& state) {
  const double pts = state.Presenter.CurrentPts.load(std::memory_order_relaxed);
  if (state.Paused.load(std::memory_order_relaxed)) return pts;
  const std::int64_t elapsedUs = ff::av_gettime() - state.Presenter.CurrentPtsTime.load(std::memory_order_relaxed);
  return pts + static_cast<double>(elapsedUs) / 1000000.0;
}

double GetMasterClock(const PlaybackState& state) {
  if (state.SyncType.load(std::memory_order_relaxed) == 0 && state.Audio.Stream.load(std::memory_order_relaxed))
    return GetAudioClock(state);
  return GetVideoClock(state);
}

void WaitSeekDone(const PlaybackState& state) {
  // The read thread notifies when it has carried out the seek; it may be
  // handing its seek error to this thread meanwhile.
  ServeUntil([&] {
    return state.Demux.SeekRequest.load(std::memory_order_acquire) == 0 || state.AbortRequest.load() != 0;
  });
}

void TogglePause(PlaybackState& state) {
  // A pending seek is carried out before the pause state changes.
  WaitSeekDone(state);
  const int paused = !state.Paused.load(std::memory_order_relaxed);
  {
    // Under the control lock: the decoders and the read thread check it there.
    std::lock_guard lock(state.ControlMutex);
    state.Paused.store(paused, std::memory_order_relaxed);
  }
  state.NotifyControl();
  if (paused) return;
  // The sound stopped where the device ran out of it and goes on from there
  // now; the next callback anchors it precisely.
  if (std::isfinite(state.Audio.HeardOffset.load(std::memory_order_relaxed)))
    state.Audio.HeardOffset.store(state.Audio.HeardLimit.load(std::memory_order_relaxed) - WallClockSeconds(),
                                  std::memory_order_relaxed);
  // The play thread sleeps while paused: it has something to show again.
  state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::Wake});
  // Resumed: the picture on screen stays due for as long as it had left
  // before the pause, and the video clock goes on from where it stood.
  const std::int64_t now = ff::av_gettime();
  const std::int64_t shownAt = state.Presenter.CurrentPtsTime.load(std::memory_order_relaxed);
  state.Presenter.FrameTimer.store(state.Presenter.FrameTimer.load(std::memory_order_relaxed) + static_cast<double>(now - shownAt) / 1000000.0,
                         std::memory_order_relaxed);
  state.Presenter.CurrentPtsTime.store(now, std::memory_order_relaxed);
}

void RequestSeek(PlaybackState& state, std::int64_t targetUs, TSeekMode mode) {
  NoteSeekRequested(state.Stats, ff::av_gettime());
  {
    std::lock_guard lock(state.ControlMutex);
    state.Demux.SeekTarget.store(targetUs, std::memory_order_relaxed);
    state.Demux.SeekPrecise.store(mode == smPrecise, std::memory_order_relaxed);
    state.Demux.SeekSerial.fetch_add(1, std::memory_order_relaxed);
    state.Demux.SeekRequest.store(1, std::memory_order_release);
  }
  state.NotifyControl();
}

}  // namespace kst
