// The refresh chain and picture timing.
//
// Threads: everything runs on the play thread, which sleeps until the next
// refresh is due (NextRefresh) or an event wakes it. FrameTimer is also moved
// by TogglePause on the caller's thread, hence the atomic additions.
#include "engine/playback/video_refresh.h"

#include <climits>
#include <cmath>
#include <mutex>

#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/clocks.h"
#include "engine/playback/subtitles.h"
#include "engine/playback/video_display.h"
#include "engine/playback/position.h"

namespace kst {

namespace {
constexpr double kMinFrameDelay = 0.010;        // s: a late picture stays this long
constexpr double kSyncThreshold = 0.01;         // s: smallest correction threshold
constexpr double kNoSyncLimit = 10.0;           // s: beyond this the clocks are not compared
constexpr double kImplausibleDelay = 2.0;       // s: a pts step this large is a jump
constexpr int kNoPictureRetryMs = 1;
constexpr int kWaveformPeriodMs = 40;
constexpr int kIdlePeriodMs = 100;
}  // namespace

void ScheduleRefresh(PlaybackState& state, int delayMs) {
  state.Presenter.NextRefresh = TPlayClock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 1);
}

void VideoRefresh(PlaybackState& state) {
  // While paused nothing moves on its own: the play thread sleeps until a
  // picture is queued, pause ends, or the host asks for a redraw.
  const bool paused = state.Paused.load(std::memory_order_relaxed) != 0;
  state.Presenter.NextRefresh.reset();
  if (state.Video.Stream.load()) {
    if (state.Video.PictureCount.load(std::memory_order_acquire) == 0) {
      if (!paused) ScheduleRefresh(state, kNoPictureRetryMs);
    } else {
      PictureSlot& slot = state.Video.Pictures[state.Video.PictureReadIndex];
      {
        // Its time has come: the queued picture goes on screen.
        std::lock_guard lock(state.Video.PictureMutex);
        slot.Overlay.swap(slot.Shown);
        slot.ShownPts = slot.Pts;
      }
      const std::int64_t nowUs = ff::av_gettime();
      NotePictureShown(state.Stats, slot.Pts, GetMasterClock(state), nowUs);
      state.Presenter.CurrentPts.store(slot.Pts, std::memory_order_relaxed);
      state.Presenter.CurrentPtsTime.store(nowUs, std::memory_order_relaxed);
      // Armed before drawing, so drawing time does not stretch the period.
      ScheduleRefresh(state, FrameDelayToTimerMs(ComputeFrameDelay(state, slot.Pts, slot.AfterFlush)));
      if (slot.AfterFlush) state.Video.SeekPending.store(false);
      if (state.Subtitles.Stream.load()) ExpireSubtitles(state);
      VideoDisplay(state);
      state.Video.PictureReadIndex = (state.Video.PictureReadIndex + 1) % kPictureQueueSize;
      std::lock_guard lock(state.Video.PictureMutex);
      state.Video.PictureCount.fetch_sub(1);
      state.Video.PictureCond.notify_all();
    }
    UpdatePosition(state);
  } else if (state.Audio.Stream.load()) {
    // Nothing shows subtitles without a picture: a stream switched in then
    // must not hold its decoder and the read thread for ever.
    if (state.Subtitles.Stream.load()) {
      DropQueuedSubtitles(state);
      ExpireSubtitles(state);
    }
    if (!paused) ScheduleRefresh(state, kWaveformPeriodMs);
    VideoDisplay(state);
    UpdatePosition(state);
  } else if (!paused) {
    ScheduleRefresh(state, kIdlePeriodMs);
  }
}

double ComputeFrameDelay(PlaybackState& state, double pts, bool afterFlush) {
  // The nominal delay: the pts step, unless it is not plausible. After a
  // seek the step is the jump: taken as the delay, a forward seek of under
  // 2 s would hold the picture that long, and the clock comparison, whose
  // threshold is the delay, would not pull it back.
  double delay = pts - state.Presenter.FrameLastPts;
  if (afterFlush || delay <= 0 || delay >= kImplausibleDelay)
    delay = state.Presenter.FrameLastDelay;
  else
    state.Presenter.FrameLastDelay = delay;
  state.Presenter.FrameLastPts = pts;

  // With audio as the master the video follows it: a late picture is shown
  // only until the minimum timer fires, an early one twice its time.
  if (state.SyncType.load(std::memory_order_relaxed) == 0 && state.Audio.Stream.load()) {
    const double diff = pts - GetMasterClock(state);
    const double threshold = delay > kSyncThreshold ? delay : kSyncThreshold;
    if (std::fabs(diff) < kNoSyncLimit) {
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }

  // FrameTimer accumulates, so the schedule follows the time stamps without drift.
  const double frameTimer = state.Presenter.FrameTimer.fetch_add(delay) + delay;
  double actual = frameTimer - ff::av_gettime() / 1000000.0;
  if (!(actual >= kMinFrameDelay)) {  // also a NaN from a broken time stamp
    actual = kMinFrameDelay;
    NotePictureLate(state.Stats);
  }
  return actual;
}

int FrameDelayToTimerMs(double delaySeconds) {
  // In extended precision the doubles nearest to 0.04 and 0.01, which lie
  // just above them, give 41 and 11 ms rather than a tie rounded to even.
  const long double ms = static_cast<long double>(delaySeconds) * 1000.0L + 0.5L;
  if (!(ms > 0)) return 0;  // ScheduleRefresh makes it 1 ms
  if (!(ms < static_cast<long double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(std::nearbyintl(ms));
}

}  // namespace kst
