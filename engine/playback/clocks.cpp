// Clocks, pause and seek. The clocks are read on the play thread and the
// user-interface thread while the audio callback and the play thread move
// their inputs; a reading may mix values one callback or one picture apart.
#include "engine/playback/clocks.h"

#include "engine/binding/avutil_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/util/main_thread.h"

namespace kst {

double WallClockSeconds() { return static_cast<double>(ff::av_gettime()) / 1000000.0; }

double GetAudioClock(const PlaybackState& state) {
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
