// The play thread. It sleeps until the next refresh is due (nextRefresh_) or
// an event wakes it. The frame-threshold timing's FrameTimer is also moved
// by a resume on the caller's thread (the clock's).
#include "engine/playback/presenter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/frame_step.h"
#include "engine/playback/video_display.h"

namespace kst {

namespace {
constexpr double kMinFrameDelay = 0.010;   // s: a late picture stays this long
constexpr double kSyncThreshold = 0.01;    // s: smallest correction threshold
constexpr double kNoSyncLimit = 10.0;      // s: beyond this the clocks are not compared
constexpr double kImplausibleDelay = 2.0;  // s: a pts step this large is a jump
constexpr int kNoPictureRetryMs = 1;
constexpr int kWaveformPeriodMs = 40;
constexpr int kIdlePeriodMs = 100;
constexpr int kFirstRefreshMs = 40;    // the first refresh of a new file
constexpr double kDueSlack = 0.0005;   // s: a picture this close to its time goes on screen now
constexpr int kIdleRetryMs = 20;       // no picture queued: positions and the end still move on
constexpr double kLateAfter = 0.010;   // s: shown later than this past its time counts as late
// The longest a seek's first picture waits for the sound of its position
// (the sound may have ended before it); the audio callback wakes the play
// thread as soon as it is heard.
constexpr auto kSoundWait = std::chrono::milliseconds(300);
constexpr int kDefaultSurfaceWidth = 640;
constexpr int kDefaultSurfaceHeight = 480;
// Position reports closer than this to the last one are skipped (µs).
constexpr std::int64_t kPositionThresholdUs = 10000;
// Between pictures the video clock runs on from the last one shown; a
// picture that comes late then stands behind where the clock ran to. The
// position does not step back for that (up to this far, µs): it waits
// until the pictures pass it. Farther back is a jump in the file's times.
constexpr std::int64_t kRunOnUs = 500000;
}  // namespace

TPresenter::TPresenter(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control,
                       TMasterClock& clock, PlaybackCounters& stats, TInputs inputs)
    : host_(host),
      options_(options),
      control_(control),
      clock_(clock),
      stats_(stats),
      in_(inputs),
      output_(MakePictureOutput(host, options)) {
  // A host's window, a headless driver or the host's own drawing: the play
  // thread sleeps on its own queue. SDL's own window on a real display: in
  // SDL's queue (its events).
  events_.SetSdlWait(options.VideoOutput == voSdl && options.HostWindow == 0 && !HeadlessVideoDriver());
  ScheduleRefresh(kFirstRefreshMs);
}

TPresenter::~TPresenter() = default;

void TPresenter::ScheduleRefresh(int delayMs) {
  nextRefresh_ = TPlayClock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 1);
}

void TPresenter::PostHostResize(int width, int height) {
  TPlayEvent event{TPlayEventKind::HostResize};
  event.Width = width;
  event.Height = height;
  events_.Push(event);
}

// ---- The loop

void TPresenter::Run() {
  PrepareForFirstPicture();
  for (;;) {
    TPlayEvent event;
    if (!events_.Wait(event, nextRefresh_)) {
      Refresh();  // the refresh is due
      continue;
    }
    switch (event.Kind) {
      case TPlayEventKind::Quit:
        return;
      case TPlayEventKind::SdlWindow:
        HandleWindowEvent(event.Window);
        break;
      case TPlayEventKind::HostResize:
        // 0 x 0: the host has described the file only now (a queued file,
        // switched to): the surface made before takes the size an Open
        // would have made it at.
        if (event.Width == 0 && event.Height == 0) {
          if (output_->Opened()) OpenSurface();
        } else {
          ResizeSurface(event.Width, event.Height, IPictureOutput::TResize::ByHost);
        }
        break;
      case TPlayEventKind::HostExpose:
        Display();
        break;
      case TPlayEventKind::Wake:
        // A refresh already due keeps its time (the frame-threshold timing);
        // one that was not scheduled (paused, or waiting) runs now. Timed
        // per picture, the newly queued picture gets its own time at once;
        // the first one starts waiting for the first sound at once.
        if (!nextRefresh_ || clock_.TimedPerPicture() || clock_.AwaitingFirstSound(pictureOnScreen_)) Refresh();
        break;
    }
  }
}

// Sets the surface to a new size: the host's resize or a resize of SDL's
// own window that has already happened.
void TPresenter::ResizeSurface(int width, int height, IPictureOutput::TResize cause) {
  if (width <= 0 || height <= 0) return;
  if (output_->Opened()) output_->SetSize(width, height, cause);
  host_.SetScreenSize(width, height);
  width_ = width;
  height_ = height;
}

bool TPresenter::IsSurfaceWindow(Uint32 windowId) const {
  const TVideoSurface* surface = output_->Surface();
  return surface && surface->Window && sdl::SDL_GetWindowID(surface->Window) == windowId;
}

void TPresenter::HandleWindowEvent(const SDL_WindowEvent& event) {
  if (!IsSurfaceWindow(event.windowID)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A foreign window is sized only by the host's resize event; this one
      // is the echo of our own SDL_SetWindowSize.
      if (!output_->Surface()->Foreign)
        ResizeSurface(event.data1, event.data2, IPictureOutput::TResize::ByWindow);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      Display();
      break;
    default:
      break;
  }
}

// ---- Timing

// With no picture queued the refresh comes again after kIdleRetryMs, so
// that the position and the end move on. After the last picture it comes
// when the position reaches the file's end, so the final position goes out
// on time rather than up to a period late.
int TPresenter::IdleRetryMs() const {
  if (timeLine_.DurationUs <= 0 || !pictureOnScreen_ || !control_.InputEnded()) return kIdleRetryMs;
  // The video clock runs at the playback speed.
  const double untilEnd =
      (static_cast<double>(timeLine_.StartUs + timeLine_.DurationUs) / 1e6 - clock_.VideoClock()) / clock_.Speed();
  if (!(untilEnd > 0)) return kIdleRetryMs;
  return std::clamp(static_cast<int>(std::ceil(untilEnd * 1000)), 1, kIdleRetryMs);
}

void TPresenter::PrepareForFirstPicture() {
  // At the stream's size, while the decoder works on the picture: at 4K
  // making them takes 35-50 ms, which the start would otherwise add.
  if (!output_->Opened() && clock_.AwaitingFirstSound(pictureOnScreen_)) PrepareSurface();
}

// Takes the queued picture off the slot without showing it.
void TPresenter::DropQueuedPicture(bool late) {
  if (late) NotePictureDropped(stats_);
  in_.Pictures.Free();
}

// The queued picture's time has come: it becomes the picture on screen and
// the video clock's. Measured: its distance to the sound heard counts in
// the statistics (not for a picture shown while paused), so an audio delay
// shows there as itself. At a speed the distance counts as the user meets
// it: the stream's seconds divided by the speed.
void TPresenter::TakeOnScreen(const TQueuedPicture& picture, bool measured) {
  in_.Pictures.ShowQueued();
  const std::int64_t nowUs = ff::av_gettime();
  const double heard = clock_.MasterClock() - clock_.AppliedAudioDelay();
  NotePictureShown(stats_, picture.Pts,
                   measured ? picture.Pts - (picture.Pts - heard) / clock_.MasterRate()
                            : std::numeric_limits<double>::quiet_NaN(),
                   nowUs);
  clock_.PictureShown(picture.Pts, nowUs);
  pictureOnScreen_ = true;
  if (picture.AfterFlush) {
    clock_.SetSeekPending(false);
    positionMayGoBack_ = true;
  }
}

// Blends its subtitle, draws it and frees the slot for the decoder.
void TPresenter::PresentAndFree() {
  if (in_.Subtitles.Decoding()) in_.Subtitles.Expire(clock_.CurrentPts());
  Display();
  in_.Pictures.Free();
}

// Per-picture timing: the queued picture goes on screen when the sound heard
// reaches its time. Nothing accumulates from picture to picture, so there is
// nothing to oscillate or to catch up after a pause or a seek: each picture
// is measured against the clock afresh.
void TPresenter::RefreshPerPicture(bool paused) {
  if (!in_.Pictures.HasQueued()) {
    PrepareForFirstPicture();  // a picture stream opened later
    if (!paused) ScheduleRefresh(IdleRetryMs());
    return;
  }
  const TQueuedPicture picture = in_.Pictures.Queued();
  if (picture.Serial != control_.PositionSerial()) {
    DropQueuedPicture(false);  // from before a seek: the seek's own comes next
    waitingForSound_.reset();  // and waits its own time for its sound
    if (!paused) ScheduleRefresh(kIdleRetryMs);
    return;
  }
  // The first picture of a seek waits (briefly) until the sound of its
  // position is heard: shown earlier it would be timed against the sound of
  // the position before the seek.
  const auto now = TPlayClock::now();
  if (!paused && clock_.HeardSerial() != picture.Serial) {
    if (!waitingForSound_) waitingForSound_ = now;
    if (now - *waitingForSound_ < kSoundWait) {
      // Meanwhile the window and texture are made, so the picture goes on
      // screen the moment the sound comes (making them costs milliseconds).
      PrepareSurface();
      nextRefresh_ = *waitingForSound_ + kSoundWait;
      return;
    }
  }
  waitingForSound_.reset();
  const double clock = clock_.MasterClock();
  const double diff = picture.Pts - clock;
  // One queued while paused, one beyond any sensible distance, or the first
  // picture when the first sound did not come within the wait (the clock
  // does not run) goes on screen now and the pictures after it are timed
  // again.
  const bool timed = !paused && clock_.TimedPerPicture() && std::isfinite(diff) && std::fabs(diff) < kNoSyncLimit;
  if (timed && diff > kDueSlack) {
    // The clock moves at the speed of the sound heard.
    nextRefresh_ = TPlayClock::now() + std::chrono::duration_cast<TPlayClock::duration>(
                                           std::chrono::duration<double>(diff / clock_.MasterRate()));
    return;
  }
  const double step = picture.Pts - frameLastPts_;
  if (step > 0 && step < kImplausibleDelay) SetFrameLastDelay(step);
  frameLastPts_ = picture.Pts;
  // Already a whole picture late with the next one decoded behind it: this
  // one is skipped, so the video catches up instead of staying late. A
  // seek's first picture always shows: it is where the seek landed.
  if (timed && !picture.AfterFlush && options_.DropLatePictures && -diff > FrameLastDelay() &&
      in_.Pictures.NextReady()) {
    DropQueuedPicture(true);
    ScheduleRefresh(kIdleRetryMs);  // the decoder's wake brings the next one sooner
    return;
  }
  if (timed && -diff > kLateAfter) NotePictureLate(stats_);
  // Should the sound stop, the pictures go on at their own pace from here.
  clock_.SetFrameTimer(WallClockSeconds());
  TakeOnScreen(picture, !paused);
  PresentAndFree();
  if (!paused) ScheduleRefresh(IdleRetryMs());
}

// Paused with a picture on screen and steps asked since the pause: the
// queued picture waits for a step (or the resume, which times it as ever).
// True when a step's picture went on screen.
bool TPresenter::RefreshStep() {
  if (!in_.Pictures.HasQueued()) return false;
  const TQueuedPicture picture = in_.Pictures.Queued();
  if (picture.Serial != control_.PositionSerial()) {
    DropQueuedPicture(false);  // from before a seek (a step back's): the decoder goes on to it
    waitingForSound_.reset();
    return false;
  }
  if (!control_.StepWanted()) return false;
  // A step shows the picture after the one on screen. When the decoder's
  // next one lies more than half a picture beyond that, the decoder has left
  // pictures out (while it fell behind the sound, also in those it held when
  // the pause came) and keeps no packets to decode them again: a precise seek
  // goes to the picture after the one on screen, and its flush has the
  // decoder decode every picture again (paused, none is late).
  if (!picture.AfterFlush) {
    const AVStream* stream = in_.Pictures.Stream();
    const double frame = stream ? NominalFrameDuration(*stream) : 0;
    const double shown = clock_.CurrentPts();
    if (frame > 0 && std::isfinite(shown) && picture.Pts - shown > 1.5 * frame) {
      if (control_.SeekRequested()) return false;  // on its way: its picture comes with the new position
      if (control_.AskStepSeek()) {
        NoteSeekRequested(stats_, ff::av_gettime());
        control_.RequestSeek(NextPictureTarget(shown, frame), true);
        return false;
      }
    }
  }
  if (!control_.TakeStep()) return false;
  frameLastPts_ = picture.Pts;
  clock_.SetFrameTimer(WallClockSeconds());
  TakeOnScreen(picture, false);
  PresentAndFree();
  // Its position goes out however close to the last one, or behind it.
  lastPosition_ = kNoValue;
  return true;
}

void TPresenter::Refresh() {
  // While paused nothing moves on its own: the play thread sleeps until a
  // picture is queued, pause ends, a step is asked, or the host asks for a
  // redraw.
  const bool paused = control_.Paused();
  nextRefresh_.reset();
  if (paused && pictureOnScreen_ && in_.Pictures.Stream() && control_.Stepping()) {
    const bool stepped = RefreshStep();
    UpdatePosition();
    if (stepped) host_.ReportState(psStep);
    return;
  }
  // The first picture waits for the first sound (RefreshPerPicture), as a
  // seek's first picture does.
  if (clock_.TimedPerPicture() || clock_.AwaitingFirstSound(pictureOnScreen_)) {
    RefreshPerPicture(paused);
    UpdatePosition();
  } else if (in_.Pictures.Stream()) {
    if (!in_.Pictures.HasQueued()) {
      if (!paused) ScheduleRefresh(kNoPictureRetryMs);
    } else {
      const TQueuedPicture picture = in_.Pictures.Queued();
      TakeOnScreen(picture);
      // Armed before drawing, so drawing time does not stretch the period.
      ScheduleRefresh(FrameDelayToTimerMs(ComputeFrameDelay(picture.Pts, picture.AfterFlush)));
      PresentAndFree();
    }
    UpdatePosition();
  } else if (clock_.HasAudio()) {
    // Nothing shows subtitles without a picture: a stream switched in then
    // must not hold its decoder and the read thread for ever.
    if (in_.Subtitles.Decoding()) {
      in_.Subtitles.Ring.DropQueued();
      in_.Subtitles.Expire(clock_.CurrentPts());
    }
    if (!paused) ScheduleRefresh(kWaveformPeriodMs);
    Display();
    UpdatePosition();
  } else if (!paused) {
    ScheduleRefresh(kIdlePeriodMs);
  }
}

double TPresenter::ComputeFrameDelay(double pts, bool afterFlush) {
  // The nominal delay: the pts step, unless it is not plausible. After a
  // seek the step is the jump: taken as the delay, a forward seek of under
  // 2 s would hold the picture that long, and the clock comparison, whose
  // threshold is the delay, would not pull it back.
  double delay = pts - frameLastPts_;
  if (afterFlush || delay <= 0 || delay >= kImplausibleDelay)
    delay = FrameLastDelay();
  else
    SetFrameLastDelay(delay);
  frameLastPts_ = pts;

  // With audio as the master the video follows it: a late picture is shown
  // only until the minimum timer fires, an early one twice its time.
  if (options_.SyncType == 0 && clock_.HasAudio()) {
    const double diff = pts - clock_.MasterClock();
    const double threshold = delay > kSyncThreshold ? delay : kSyncThreshold;
    if (std::fabs(diff) < kNoSyncLimit) {
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }

  // FrameTimer accumulates, so the schedule follows the time stamps without
  // drift; the stamps pass at the playback speed.
  const double frameTimer = clock_.AdvanceFrameTimer(delay / clock_.MasterRate());
  double actual = frameTimer - ff::av_gettime() / 1000000.0;
  if (!(actual >= kMinFrameDelay)) {  // also a NaN from a broken time stamp
    actual = kMinFrameDelay;
    NotePictureLate(stats_);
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

// ---- Position and end

void TPresenter::UpdatePosition() {
  if (timeLine_.ImageSequence) return;

  double clock = 0;
  bool audioOnly = false;
  if (in_.Pictures.Stream()) {
    clock = clock_.VideoClock();
  } else if (clock_.HasAudio()) {
    clock = clock_.AudioClock();
    audioOnly = true;
  } else {
    return;
  }

  // Until a seek's first picture is on screen the video clock still runs on
  // from the picture before it; before the first picture of all it runs on
  // from nothing.
  const bool seeking = control_.SeekRequested() || clock_.SeekPending() || !pictureOnScreen_;
  if (std::isfinite(clock) && !(seeking && !audioOnly)) {
    // Rounded to nearest, ties to even.
    std::int64_t position = std::llrint(clock * 1000000.0) - timeLine_.StartUs;
    const std::int64_t duration = timeLine_.DurationUs;
    if (audioOnly) {
      // An audio stream shorter than the container ends at the container's end.
      const std::int64_t audioDuration = clock_.AudioDurationUs();
      if (audioDuration > 0 && position >= audioDuration && duration > position) position = duration;
    }
    // The final report carries exactly the duration, however close the last one was.
    bool finalReport = false;
    if (duration > 0 && position >= duration) {
      position = duration;
      finalReport = lastPosition_ != duration;
    }
    if (LoopEndReached(position)) return;
    const std::int64_t last = lastPosition_;
    const bool ranOnPast =
        !audioOnly && !positionMayGoBack_ && last != kNoValue && position < last && last - position < kRunOnUs;
    if (finalReport || (!ranOnPast && (last == kNoValue || std::llabs(position - last) > kPositionThresholdUs))) {
      lastPosition_ = position;
      positionMayGoBack_ = false;
      host_.ReportPosition(position);
    }
  }

  // Empty queues right after an open or a seek are not the end: the input
  // must have run out as well. The end is reported once; a seek (which
  // clears InputEnded) makes the next end a new one; nor is an end that a
  // seek asked is about to leave (the A-B loop's, with B at the end).
  if (control_.SeekRequested()) return;
  const bool ended = control_.InputEnded() && in_.VideoQueue.PacketCount() == 0 &&
                     in_.AudioQueue.PacketCount() == 0 && !timeLine_.CaptureDevice;
  if (ended && !endReported_) host_.ReportState(psEnd);
  endReported_ = ended;
}

// Playing at or past B of the A-B loop: the precise seek back to A is
// asked. The position that reached B is reported; until the seek's sound
// and picture come the clocks still tell the old position, which is not
// reported (true), nor asked to jump again.
bool TPresenter::LoopEndReached(std::int64_t position) {
  std::int64_t a = 0, b = 0;
  if (control_.Paused() || !control_.Loop(a, b) || position < b) return false;
  const bool jumping = control_.SeekRequested() || clock_.SeekPending() ||
                       (clock_.HeardClockRunning() && clock_.HeardSerial() != control_.PositionSerial());
  if (jumping) return true;
  NoteSeekRequested(stats_, ff::av_gettime());
  control_.RequestSeek(timeLine_.StartUs + a, true);
  return false;
}

// ---- Drawing

void TPresenter::Display() {
  if (!output_->Opened()) OpenSurface();
  if (clock_.HasAudio() && in_.Waveform.Shown())
    DisplayWaveform();
  else if (in_.Pictures.Stream())
    DisplayPicture();
  clock_.SetSurfaceReady();
}

void TPresenter::DisplayPicture() {
  if (!output_->CanDraw()) return;
  // Taken before the picture lock: the ring's lock is never taken inside it.
  const TSubtitleSlot* subtitle = in_.Subtitles.Decoding() ? in_.Subtitles.Ring.Head() : nullptr;
  const AVStream* stream = in_.Pictures.Stream();
  TPictureFacts facts;
  // The decoder queues its next picture under this lock, and snapshots
  // read the picture under it: held while it is blended and taken (an
  // upload, or the host's hold); the output shows it after the lock.
  const bool taken = in_.Pictures.WithShown([&](TOverlay* shown, double shownPts) {
    if (!shown) return false;
    facts = ShownPictureFacts(stream, *shown, shownPts, timeLine_.StartUs);
    in_.Subtitles.Blend(*shown, shownPts, subtitle);
    return output_->TakePicture(*shown, facts);
  });
  if (taken) output_->ShowPicture(facts.Aspect, width_, height_);
}

void TPresenter::DisplayWaveform() {
  if (!output_->CanDraw()) return;
  // The ring holds what the device plays: its channels, at its rate.
  const int channels = clock_.Channels();
  int start = lastWaveStart_;
  if (!control_.Paused() && channels > 0) {
    start = WaveformStart(in_.Waveform, clock_.PendingBytes(), width_, ff::av_gettime(), channels,
                          clock_.SampleRate());
    lastWaveStart_ = start;
  }
  output_->ShowWaveform(in_.Waveform, start, channels, width_, height_);
}

void TPresenter::PrepareSurface() {
  if (!output_->Opened()) OpenSurface();
  // The queued picture's size; before any, the stream's (the picture's
  // will most likely be the same).
  int width = 0, height = 0;
  const bool forPicture = in_.Pictures.QueuedSize(width, height);
  if (!forPicture) {
    if (const AVStream* stream = in_.Pictures.Stream()) {
      width = stream->codecpar->width;
      height = stream->codecpar->height;
    }
  }
  output_->Prepare(width, height);
  // Checked against the queued picture: the sound need not wait longer,
  // also when no surface could be made (it must not hold the sound then).
  if (forPicture) clock_.SetSurfaceReady();
}

int TPresenter::OpenSurface() {
  int width = kDefaultSurfaceWidth;
  int height = kDefaultSurfaceHeight;
  int screenWidth = 0, screenHeight = 0;
  host_.GetScreenSize(screenWidth, screenHeight);
  if (screenWidth > 0 && screenHeight > 0) {
    width = screenWidth;
    height = screenHeight;
  } else if (const AVStream* stream = in_.Pictures.Stream()) {
    // The video's own size: the picture's on screen, else the stream's.
    // (The decoder context is the decoder thread's.)
    int videoWidth = 0;
    int videoHeight = 0;
    if (!in_.Pictures.PictureSize(videoWidth, videoHeight) || videoWidth <= 0 || videoHeight <= 0) {
      videoWidth = stream->codecpar->width;
      videoHeight = stream->codecpar->height;
    }
    if (videoWidth > 0 && videoHeight > 0) {
      width = videoWidth;
      height = videoHeight;
    }
  }

  if (!output_->Opened() && !output_->Open(options_.HostWindow, width, height)) {
    host_.Log(ltError, "SDL: could not set video mode.", false);
    return -1;
  }
  output_->SetSize(width, height, IPictureOutput::TResize::Opened);
  width_ = width;
  height_ = height;
  return 0;
}

}  // namespace kst
