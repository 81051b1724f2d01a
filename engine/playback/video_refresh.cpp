// The refresh chain and picture timing.
//
// Threads: everything runs on the play thread, which sleeps until the next
// refresh is due (NextRefresh) or an event wakes it. FrameTimer is also moved
// by TogglePause on the caller's thread, hence the atomic additions.
#include "engine/playback/video_refresh.h"

#include <algorithm>
#include <climits>
#include <limits>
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

namespace {
// Pictures are set to be timed one by one against the sound: the default,
// with a sound and a picture stream open.
bool PerPictureWithSound(const PlaybackState& state) {
  return state.Options.SyncCorrection == scPerPicture && state.SyncType.load(std::memory_order_relaxed) == 0 &&
         state.Audio.Stream.load() != nullptr && state.Video.Stream.load() != nullptr;
}
}  // namespace

bool TimedPerPicture(const PlaybackState& state) {
  // Without sound moving (it ended before the pictures, or is paused) the
  // pictures keep their own pace.
  return PerPictureWithSound(state) && HeardClockRunning(state);
}

bool AwaitingFirstSound(const PlaybackState& state) {
  return PerPictureWithSound(state) && !state.Presenter.PictureOnScreen &&
         state.Audio.HeardSerial.load(std::memory_order_relaxed) < 0;
}

void PrepareForFirstPicture(PlaybackState& state) {
  // At the stream's size, while the decoder works on the picture: at 4K
  // making them takes 35-50 ms, which the start would otherwise add.
  if (!state.Presenter.Surface && AwaitingFirstSound(state)) PrepareVideoSurface(state);
}

namespace {

constexpr double kDueSlack = 0.0005;    // s: a picture this close to its time goes on screen now
constexpr int kIdleRetryMs = 20;        // no picture queued: positions and the end still move on
constexpr double kLateAfter = 0.010;    // s: shown later than this past its time counts as late
// The longest a seek's first picture waits for the sound of its position
// (the sound may have ended before it); the audio callback wakes the play
// thread as soon as it is heard.
constexpr auto kSoundWait = std::chrono::milliseconds(300);

// With no picture queued the refresh comes again after kIdleRetryMs, so
// that the position and the end move on. After the last picture it comes
// when the position reaches the file's end, so the final position goes out
// on time rather than up to a period late.
int IdleRetryMs(const PlaybackState& state) {
  if (state.Duration <= 0 || !state.Presenter.PictureOnScreen ||
      !state.Demux.InputEnded.load(std::memory_order_relaxed))
    return kIdleRetryMs;
  const double untilEnd = static_cast<double>(state.StartTime + state.Duration) / 1e6 - GetVideoClock(state);
  if (!(untilEnd > 0)) return kIdleRetryMs;
  return std::clamp(static_cast<int>(std::ceil(untilEnd * 1000)), 1, kIdleRetryMs);
}

// Frees the slot for the decoder.
void FreeSlot(PlaybackState& state) {
  state.Video.PictureReadIndex = (state.Video.PictureReadIndex + 1) % kPictureQueueSize;
  {
    std::lock_guard lock(state.Video.PictureMutex);
    state.Video.PictureCount.fetch_sub(1);
  }
  // Woken while the lock is still held, the decoder would only block on it
  // again: two more thread switches per picture.
  state.Video.PictureCond.notify_all();
}

// Takes the queued picture off the slot without showing it.
void DropQueuedPicture(PlaybackState& state, bool late) {
  if (late) NotePictureDropped(state.Stats);
  FreeSlot(state);
}

// The queued picture's time has come: it becomes the picture on screen and
// the video clock's. Measured: its distance to the master clock counts in
// the statistics (not for a picture shown while paused).
void TakeOnScreen(PlaybackState& state, PictureSlot& slot, bool measured = true) {
  {
    std::lock_guard lock(state.Video.PictureMutex);
    slot.Overlay.swap(slot.Shown);
    slot.ShownPts = slot.Pts;
  }
  const std::int64_t nowUs = ff::av_gettime();
  NotePictureShown(state.Stats, slot.Pts,
                   measured ? GetMasterClock(state) : std::numeric_limits<double>::quiet_NaN(), nowUs);
  state.Presenter.CurrentPts.store(slot.Pts, std::memory_order_relaxed);
  state.Presenter.CurrentPtsTime.store(nowUs, std::memory_order_relaxed);
  state.Presenter.PictureOnScreen = true;
  if (slot.AfterFlush) {
    state.Video.SeekPending.store(false);
    state.Presenter.PositionMayGoBack = true;
  }
}

// Blends its subtitle, draws it and frees the slot for the decoder.
void PresentAndFree(PlaybackState& state) {
  if (state.Subtitles.Stream.load()) ExpireSubtitles(state);
  VideoDisplay(state);
  FreeSlot(state);
}

// Per-picture timing: the queued picture goes on screen when the sound heard
// reaches its time. Nothing accumulates from picture to picture, so there is
// nothing to oscillate or to catch up after a pause or a seek: each picture
// is measured against the clock afresh.
void RefreshPerPicture(PlaybackState& state, bool paused) {
  if (state.Video.PictureCount.load(std::memory_order_acquire) == 0) {
    PrepareForFirstPicture(state);  // a picture stream opened later
    if (!paused) ScheduleRefresh(state, IdleRetryMs(state));
    return;
  }
  PictureSlot& slot = state.Video.Pictures[state.Video.PictureReadIndex];
  if (slot.Serial != state.Demux.FlushSerial.load()) {
    DropQueuedPicture(state, false);  // from before a seek: the seek's own comes next
    if (!paused) ScheduleRefresh(state, kIdleRetryMs);
    return;
  }
  // The first picture of a seek waits (briefly) until the sound of its
  // position is heard: shown earlier it would be timed against the sound of
  // the position before the seek.
  const auto now = TPlayClock::now();
  if (!paused && state.Audio.HeardSerial.load(std::memory_order_relaxed) != slot.Serial) {
    if (!state.Presenter.WaitingForSound) state.Presenter.WaitingForSound = now;
    if (now - *state.Presenter.WaitingForSound < kSoundWait) {
      // Meanwhile the window and texture are made, so the picture goes on
      // screen the moment the sound comes (making them costs milliseconds).
      PrepareVideoSurface(state);
      state.Presenter.NextRefresh = *state.Presenter.WaitingForSound + kSoundWait;
      return;
    }
  }
  state.Presenter.WaitingForSound.reset();
  const double clock = GetMasterClock(state);
  const double diff = slot.Pts - clock;
  // One queued while paused, one beyond any sensible distance, or the first
  // picture when the first sound did not come within the wait (the clock
  // does not run) goes on screen now and the pictures after it are timed
  // again.
  const bool timed =
      !paused && TimedPerPicture(state) && std::isfinite(diff) && std::fabs(diff) < kNoSyncLimit;
  if (timed && diff > kDueSlack) {
    state.Presenter.NextRefresh = TPlayClock::now() + std::chrono::duration_cast<TPlayClock::duration>(
                                                          std::chrono::duration<double>(diff));
    return;
  }
  const double step = slot.Pts - state.Presenter.FrameLastPts;
  if (step > 0 && step < kImplausibleDelay) state.Presenter.FrameLastDelay = step;
  state.Presenter.FrameLastPts = slot.Pts;
  // Already a whole picture late with the next one decoded behind it: this
  // one is skipped, so the video catches up instead of staying late. A
  // seek's first picture always shows: it is where the seek landed.
  if (timed && !slot.AfterFlush && state.Options.DropLatePictures && -diff > state.Presenter.FrameLastDelay &&
      state.Video.NextReady.load(std::memory_order_relaxed)) {
    DropQueuedPicture(state, true);
    ScheduleRefresh(state, kIdleRetryMs);  // the decoder's Wake brings the next one sooner
    return;
  }
  if (timed && -diff > kLateAfter) NotePictureLate(state.Stats);
  // Should the sound stop, the pictures go on at their own pace from here.
  state.Presenter.FrameTimer.store(WallClockSeconds(), std::memory_order_relaxed);
  TakeOnScreen(state, slot, !paused);
  PresentAndFree(state);
  if (!paused) ScheduleRefresh(state, IdleRetryMs(state));
}

}  // namespace

void VideoRefresh(PlaybackState& state) {
  // While paused nothing moves on its own: the play thread sleeps until a
  // picture is queued, pause ends, or the host asks for a redraw.
  const bool paused = state.Paused.load(std::memory_order_relaxed) != 0;
  state.Presenter.NextRefresh.reset();
  // The first picture waits for the first sound (RefreshPerPicture), as a
  // seek's first picture does.
  if (TimedPerPicture(state) || AwaitingFirstSound(state)) {
    RefreshPerPicture(state, paused);
    UpdatePosition(state);
  } else if (state.Video.Stream.load()) {
    if (state.Video.PictureCount.load(std::memory_order_acquire) == 0) {
      if (!paused) ScheduleRefresh(state, kNoPictureRetryMs);
    } else {
      PictureSlot& slot = state.Video.Pictures[state.Video.PictureReadIndex];
      TakeOnScreen(state, slot);
      // Armed before drawing, so drawing time does not stretch the period.
      ScheduleRefresh(state, FrameDelayToTimerMs(ComputeFrameDelay(state, slot.Pts, slot.AfterFlush)));
      PresentAndFree(state);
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
