// TMasterClock: where playback stands in time, and the hand-shake that
// starts the sound and the pictures of a position together.
//
// The master clock is the sound the user hears now while an audio stream is
// open (unless the host chose the video clock); else the video clock. The
// heard clock is anchored by each device callback that gave sound: the last
// sound byte given is heard at the callback's wall time plus what the device
// still holds plus its place in the buffer; between callbacks it runs on with
// the wall clock times the speed of that sound, never past the end of what
// was given. The video clock is the picture on screen, running on with the
// wall clock times the playback speed.
//
// The pictures follow the master clock: the sound heard plus the audio delay
// (a sound played 200 ms later than the pictures shows each picture while the
// sound of 200 ms before it is heard).
//
// The hand-shake: at the start and after a seek the sound of the position
// waits (at most kPictureWaitUs) until the decoder has queued the position's
// first picture (and, at the start, until the play thread has its window and
// texture); that picture in turn waits until the sound of its position is
// heard, which wakes the play thread.
//
// Threads: the audio callback anchors the heard clock and runs the sound's
// side of the hand-shake (those fields are its alone); the play thread sets
// the video clock; the video decoder says which position it queued; anyone
// reads. A reading may mix values one callback or one picture apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include "engine/playback/control.h"
#include "engine/playback/playback_host.h"

namespace kst {

// Wall time in seconds (the library's clock).
double WallClockSeconds();

// Where the sound heard at a wall time stands, as one device callback sets
// it: Offset + the wall time times Rate (seconds), never beyond Limit (the
// end of what the device was given: once that is played the sound stops
// there). Rate: the playback speed of that sound (stream seconds per second).
struct THeardClock {
  double Offset = 0;
  double Limit = 0;
  double Rate = 1;
};
// The callback at CallbackSeconds (wall) gave the device a buffer whose sound
// ends SoundEndAt seconds into it, with the sound at SoundEnd (stream
// seconds), played at Rate; the device plays the buffer after the Latency
// seconds it still holds.
THeardClock AnchorHeardClock(double soundEnd, double soundEndAt, double latency, double callbackSeconds,
                             double rate = 1);
// The sound heard at NowSeconds.
double HeardAt(const THeardClock& clock, double nowSeconds);
// Callbacks wake a little early or late: a new anchor within Jitter of the
// last (wall time, so Rate times that in the stream) moves it only part of
// the way, so pictures timed by it do not jitter; a larger step (a seek, a
// resume, a device hiccup) is taken at once.
double SmoothHeardOffset(double previous, double measured, double rate = 1);

// The longest the sound of a position waits for its first picture (µs).
inline constexpr std::int64_t kPictureWaitUs = 300000;

class TMasterClock {
 public:
  // SyncType 0: the sound is the master while there is one; otherwise the
  // pictures. Correction: how pictures follow the sound. OnSoundHeard: the
  // sound of a new position is heard (the play thread is woken with it).
  TMasterClock(const TControl& control, int syncType, TSyncCorrection correction,
               std::function<void()> onSoundHeard);
  TMasterClock(const TMasterClock&) = delete;
  TMasterClock& operator=(const TMasterClock&) = delete;

  // ---- Which streams play (the engine, as it opens and closes them).
  // An audio stream is open; DurationUs: its own duration (-1 unknown), as
  // a sound shorter than the container ends at the container's end.
  void SetAudio(bool open, std::int64_t durationUs = -1) {
    audioDurationUs_.store(open ? durationUs : -1);
    hasAudio_.store(open);
  }
  bool HasAudio() const { return hasAudio_.load(); }
  std::int64_t AudioDurationUs() const { return audioDurationUs_.load(); }
  // A video stream is open; Attached: a still picture (cover art), which
  // never comes at a seek's target, so the sound does not wait for it.
  void SetVideo(bool open, bool attached = false) {
    videoAttached_.store(open && attached);
    hasVideo_.store(open);
  }
  bool HasVideo() const { return hasVideo_.load(); }
  // Pictures that move (not a still picture such as cover art): the end of
  // the sound is not the end of the file then.
  bool MovingPictures() const { return hasVideo_.load() && !videoAttached_.load(); }

  // ---- Readings
  double AudioClock() const;
  double VideoClock() const;
  // What the pictures follow: the sound heard plus the audio delay while the
  // sound is the master; else the video clock.
  double MasterClock() const;
  // Stream seconds the master clock moves per wall second: the speed of the
  // sound heard, else the playback speed.
  double MasterRate() const;

  // ---- Speed and audio delay (any thread, live)
  // The playback speed (clamped to 0.25..4; NaN is 1). The sound takes it
  // at its next buffer, the video clock at its next picture.
  void SetSpeed(double speed);
  double Speed() const { return speed_.load(std::memory_order_relaxed); }
  // Seconds the sound is played later than the pictures (negative: earlier),
  // in the time the user hears and sees: at a speed that many seconds of
  // the stream times the speed.
  void SetAudioDelay(double seconds) { audioDelay_.store(seconds, std::memory_order_relaxed); }
  double AudioDelay() const { return audioDelay_.load(std::memory_order_relaxed); }
  // The delay the master clock applies now, in stream seconds: the audio
  // delay times the speed while the sound is the master, else 0. The master
  // clock less this is the sound heard, which the sync statistics measure
  // the pictures against.
  double AppliedAudioDelay() const { return syncType_ == 0 && HasAudio() ? AudioDelay() * MasterRate() : 0.0; }
  // The sound heard is moving: a callback anchored it and the device has
  // not run out of what it was given (the sound ended, a pause, a shortage).
  bool HeardClockRunning() const;
  // Pictures are set to be timed one by one against the sound: the default,
  // with a sound and a picture stream open.
  bool PerPictureWithSound() const;
  // ... and the sound is moving: a wake-up then always refreshes.
  bool TimedPerPicture() const { return PerPictureWithSound() && HeardClockRunning(); }
  // At the start, timed per picture: no picture shown and no sound heard
  // yet. The first picture then waits for the first sound.
  bool AwaitingFirstSound(bool pictureOnScreen) const {
    return PerPictureWithSound() && !pictureOnScreen && HeardSerial() < 0;
  }

  // ---- The sound (audio output)
  // The device is open: the format it plays and what it holds ahead of a
  // callback's buffer (seconds); the heard clock starts afresh.
  void SetAudioFormat(int sampleRate, int channels);
  // A real device opened, holding Latency seconds ahead of each callback's
  // buffer: the heard clock waits for its first anchor.
  void DeviceOpened(double latency);
  int SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
  int Channels() const { return channels_.load(std::memory_order_relaxed); }
  // The end of the sound decoded so far (seconds), and the bytes of it the
  // device has not taken yet.
  double DecodedEnd() const { return decodedEnd_.load(std::memory_order_relaxed); }
  void SetDecodedEnd(double seconds) { decodedEnd_.store(seconds, std::memory_order_relaxed); }
  int PendingBytes() const { return pendingBytes_.load(std::memory_order_relaxed); }
  void SetPendingBytes(int bytes) { pendingBytes_.store(bytes, std::memory_order_relaxed); }
  // The output buffer holds stretched sound (a speed other than 1) ending at
  // End (stream seconds), each byte worth Rate times its playing time; NaN:
  // it holds the decoded sound as it is, ending at DecodedEnd.
  void SetStretchedOutput(double end, double rate) {
    stretchedRate_.store(rate, std::memory_order_relaxed);
    stretchedEnd_.store(end, std::memory_order_relaxed);
  }
  // A callback gave sound of the position Serial ending at SoundEnd, SoundEndAt
  // seconds into its buffer, played at Rate: the heard clock is anchored anew.
  void AnchorHeard(double soundEnd, double soundEndAt, double callbackSeconds, int serial, double rate = 1);
  // The seek serial of the sound heard last; -1 before the first.
  int HeardSerial() const { return heardSerial_.load(std::memory_order_relaxed); }
  // The audio stream opened at position Serial: the sound's side of the
  // hand-shake starts afresh.
  void AudioOpened(int serial);
  // At the start the sound waits until the first picture is decoded and the
  // play thread has its window and texture (at most kPictureWaitUs from the
  // moment it had sound to give). Before the first packet it gives silence
  // and decides nothing. True: give silence now.
  bool HoldForFirstPicture(bool packetsQueued, bool inputEnded, std::int64_t nowUs);
  // After a seek the sound of the position Serial waits the same way for the
  // position's first picture. True: give silence for the rest of the buffer.
  bool HoldForSeekPicture(int serial, bool givingSilence, std::int64_t nowUs);

  // ---- The pictures
  // Video decoder: a picture of the position Serial is queued.
  void PictureQueued(int serial) { queuedSerial_.store(serial, std::memory_order_relaxed); }
  // Play thread: the window and texture are made for the first picture (or
  // could not be): making them takes 35 ms at 4K, which the first sound
  // waits for rather than run ahead of the picture.
  void SetSurfaceReady() { surfaceReady_.store(true, std::memory_order_relaxed); }
  bool SurfaceReady() const { return surfaceReady_.load(std::memory_order_relaxed); }
  // A seek has flushed the queues and its first picture is not on screen
  // yet: no position is reported meanwhile, as it would run on from the
  // picture before the seek.
  void SetSeekPending(bool pending) { seekPending_.store(pending); }
  bool SeekPending() const { return seekPending_.load(); }
  // Play thread: the picture with this pts went on screen at NowUs.
  void PictureShown(double pts, std::int64_t nowUs);
  double CurrentPts() const { return currentPts_.load(std::memory_order_relaxed); }
  std::int64_t CurrentPtsTime() const { return currentPtsTime_.load(std::memory_order_relaxed); }
  // Seconds of wall time when the next picture is due (the frame-threshold timing).
  double FrameTimer() const { return frameTimer_.load(std::memory_order_relaxed); }
  void SetFrameTimer(double seconds) { frameTimer_.store(seconds, std::memory_order_relaxed); }
  // Adds Delay; the new value.
  double AdvanceFrameTimer(double delay) { return frameTimer_.fetch_add(delay) + delay; }
  // A video stream opened: its timing starts now.
  void StartVideoTiming();

  // ---- Pause (the caller of the pause). On resume the sound goes on from
  // where the device ran out of it, the picture on screen stays due for as
  // long as it had left, and the video clock goes on from where it stood.
  void Resumed();

 private:
  const TControl& control_;
  const int syncType_;
  const TSyncCorrection correction_;
  const std::function<void()> onSoundHeard_;
  std::atomic<bool> hasAudio_{false};
  std::atomic<std::int64_t> audioDurationUs_{-1};
  std::atomic<bool> hasVideo_{false};
  std::atomic<bool> videoAttached_{false};
  // The heard clock: Offset + the wall clock times Rate, up to Limit; Offset
  // NaN before the first anchor. The three go together: written and read
  // under a sequence count (odd while written), since a reading that mixed
  // two anchors of different rates would be off by the wall time itself.
  THeardClock LoadHeard() const;
  void StoreHeard(const THeardClock& clock);
  std::atomic<unsigned> heardSequence_{0};
  std::atomic<double> heardOffset_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> heardLimit_{0};
  std::atomic<double> heardRate_{1};
  std::atomic<double> speed_{1};
  std::atomic<double> audioDelay_{0};
  std::atomic<double> stretchedEnd_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> stretchedRate_{1};
  std::atomic<double> deviceLatency_{0};
  std::atomic<int> heardSerial_{-1};
  std::atomic<int> sampleRate_{0};
  std::atomic<int> channels_{0};
  std::atomic<double> decodedEnd_{0};
  std::atomic<int> pendingBytes_{0};
  // The sound's side of the hand-shake (audio callback only).
  bool soundStarted_ = false;
  std::int64_t soundReadyAt_ = 0;  // µs: the first callback that had sound to give
  int releasedSerial_ = 0;         // the position whose sound may be given
  std::int64_t heldSince_ = 0;     // µs: since when a newer one waits; 0 not waiting
  int heldFor_ = -1;               // the position that waits since heldSince_
  // The pictures' side.
  std::atomic<int> queuedSerial_{-1};  // -1: none since the open
  std::atomic<bool> surfaceReady_{false};
  std::atomic<bool> seekPending_{false};
  std::atomic<double> currentPts_{0};
  std::atomic<std::int64_t> currentPtsTime_{0};
  std::atomic<double> videoRate_{1};  // the speed when the picture on screen was shown
  std::atomic<double> frameTimer_{0};
};

}  // namespace kst
