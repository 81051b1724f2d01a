// TPresenter: the play thread's work for one open file. It sleeps on its
// event queue until its next refresh is due or an event comes; a refresh
// times the queued picture against the master clock and, when its time has
// come, puts it on screen with its subtitle blended in; without pictures it
// draws the waveform. After each refresh it reports the position, and the
// end once. It draws through its output (picture_output.h): SDL's window,
// renderer and texture, or the host's own drawing, which gets each picture
// handed over; other threads only push events.
//
// Threads: Run and what it calls on the play thread; Wake, Quit and the
// host's resize and expose from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/picture_output.h"
#include "engine/playback/picture_queue.h"
#include "engine/playback/play_events.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/subtitle_output.h"
#include "engine/playback/time_line.h"
#include "engine/playback/video_surface.h"
#include "engine/playback/waveform.h"

namespace kst {

class TPresenter {
 public:
  // What it shows and watches: the pictures and subtitles, the waveform, and
  // the queues whose emptiness (with the input ended) is the end.
  struct TInputs {
    TPictureQueue& Pictures;
    TSubtitleOutput& Subtitles;
    const TWaveform& Waveform;
    const TPacketQueue& AudioQueue;
    const TPacketQueue& VideoQueue;
  };

  TPresenter(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control, TMasterClock& clock,
             PlaybackCounters& stats, TInputs inputs);
  ~TPresenter();
  TPresenter(const TPresenter&) = delete;
  TPresenter& operator=(const TPresenter&) = delete;

  // Before the play thread starts (the read thread, at open). The text
  // subtitles are rendered at the pictures' times, on the input's own time
  // line: a file beside the input, timed from the film's start, is moved to it.
  void SetTimeLine(const TTimeLine& timeLine) {
    timeLine_ = timeLine;
    in_.Subtitles.Text.SetFileOrigin(timeLine.StartUs);
  }
  // A video stream opened: the frame-threshold timing starts afresh.
  void ResetFrameDelay() { frameLastDelay_.store(kFirstFrameDelay, std::memory_order_relaxed); }

  // ---- Play thread
  // Runs until a quit event (Quit, or SDL's own quit of its window).
  void Run();
  // Play thread, before SDL shuts down: the surface goes.
  void CloseSurface() { output_->Close(); }
  // One refresh: the queued picture, the waveform, the position.
  void Refresh();
  // Reports the position on screen (the video clock, else the audio clock)
  // when it moved by more than the report threshold, and psEnd once when
  // the input has ended and the audio and video queues are empty (again
  // after a seek).
  void UpdatePosition();
  // Draws what is on screen now: the picture, or the waveform.
  void Display();
  // While the first picture awaits the first sound, makes the window and
  // texture before the picture comes: the first sound waits for them.
  void PrepareForFirstPicture();
  // Opens the surface if needed and makes its texture for the queued picture
  // (before any is queued, at the stream's size), before that picture is due.
  void PrepareSurface();
  // Opens (or resizes) the surface: the host's size, else the video's.
  int OpenSurface();
  // Seconds until the next refresh for the picture with this pts (>= 0.010),
  // with the frame-threshold timing. AfterFlush: the first picture after a
  // seek, whose pts step is no delay.
  double ComputeFrameDelay(double pts, bool afterFlush = false);

  // ---- Any thread
  void Wake() { events_.Push(TPlayEvent{TPlayEventKind::Wake}); }
  void Quit() { events_.Push(TPlayEvent{TPlayEventKind::Quit}); }
  // 0 x 0: the surface takes the size an Open gives it (the host's, else
  // the video's), the host having set it after the surface was made.
  void PostHostResize(int width, int height);
  void PostHostExpose() { events_.Push(TPlayEvent{TPlayEventKind::HostExpose}); }

  // ---- What tests and the engine look at
  TPlayEvents& Events() { return events_; }
  // SDL's surface (null before it is made, and with the host's output).
  const TVideoSurface* Surface() const { return output_->Surface(); }
  const std::optional<TPlayClock::time_point>& NextRefresh() const { return nextRefresh_; }
  void ScheduleRefresh(int delayMs);
  bool PictureOnScreen() const { return pictureOnScreen_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  double FrameLastPts() const { return frameLastPts_; }
  void SetFrameLastPts(double pts) { frameLastPts_ = pts; }
  double FrameLastDelay() const { return frameLastDelay_.load(std::memory_order_relaxed); }
  void SetFrameLastDelay(double delay) { frameLastDelay_.store(delay, std::memory_order_relaxed); }

  static constexpr double kFirstFrameDelay = 0.04;

 private:
  void RefreshPerPicture(bool paused);
  bool RefreshStep();
  bool LoopEndReached(std::int64_t position);
  void TakeOnScreen(const TQueuedPicture& picture, bool measured = true);
  void DropQueuedPicture(bool late);
  void PresentAndFree();
  void DisplayPicture();
  void DisplayWaveform();
  int IdleRetryMs() const;
  void ResizeSurface(int width, int height, IPictureOutput::TResize cause);
  bool IsSurfaceWindow(Uint32 windowId) const;
  void HandleWindowEvent(const SDL_WindowEvent& event);

  IPlaybackHost& host_;
  const TPlaybackOptions& options_;
  TControl& control_;  // the A-B loop asks its seeks here
  TMasterClock& clock_;
  PlaybackCounters& stats_;
  TInputs in_;
  TTimeLine timeLine_;
  TPlayEvents events_;  // what other threads ask of it
  std::optional<TPlayClock::time_point> nextRefresh_;
  // Since when the queued picture waits for the sound of its position.
  std::optional<TPlayClock::time_point> waitingForSound_;
  // Where the pictures go: SDL's surface (made when the first drawing needs
  // it) or the host's drawing.
  std::unique_ptr<IPictureOutput> output_;
  int width_ = 0;  // the surface size
  int height_ = 0;
  double frameLastPts_ = 0;
  // Written when a video stream opens (on another thread), hence atomic.
  std::atomic<double> frameLastDelay_{0};
  int lastWaveStart_ = 0;
  bool pictureOnScreen_ = false;          // a picture has been shown since the open
  std::int64_t lastPosition_ = kNoValue;  // the last position reported
  // The next position may lie behind the last one: the first picture of a
  // seek (or of all) is on screen and has not been reported yet.
  bool positionMayGoBack_ = true;
  bool endReported_ = false;  // psEnd went out for this end
};

// The timer delay for a computed frame delay: ms + 0.5, rounded half to even.
int FrameDelayToTimerMs(double delaySeconds);

}  // namespace kst
