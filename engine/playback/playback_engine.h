// TPlaybackEngine: the engine of one open file, and the one object its host
// talks to (besides the host seam it implements, playback_host.h). It owns
// the stages and wires them: the demuxer (read thread), the audio output
// (the device's callback), the video and subtitle decoders (a thread each)
// and the presenter (run on the host's play thread); the control words they
// steer by, the master clock, the seek counter and the statistics. It opens
// and closes streams, switches them, and carries out seeks in one place.
// engine/README.md draws the whole.
//
// Threads: Open, Close and the public operations run on the host's thread
// (the user-interface thread, whose waits serve the engine's hand-overs);
// RunPlayLoop and CloseSurface on the play thread; the rest say so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/time_line.h"
#include "kestrune/bitmap.h"

struct AVFormatContext;

namespace kst {

class TAudioOutput;
class TControl;
class TDemuxer;
class TEngineParts;
class TMasterClock;
class TPresenter;
class TSubtitleDecoder;
class TVideoDecoder;
struct BitmapConverter;

// The snapshot's conversions and bitmap: kept by the host across files, so
// the bitmap a snapshot returns outlives the file.
class TSnapshotBuffer {
 public:
  TSnapshotBuffer();
  ~TSnapshotBuffer();
  TSnapshotBuffer(const TSnapshotBuffer&) = delete;
  TSnapshotBuffer& operator=(const TSnapshotBuffer&) = delete;
  // The conversions are rebuilt for a new file.
  void Reset();
  BitmapConverter& Converter() { return *converter_; }

 private:
  std::unique_ptr<BitmapConverter> converter_;
};

// A subtitle file beside the input, offered as a stream (the public record).
using TSubtitleFileTrack = TExternalTrack;

class TPlaybackEngine {
 public:
  // Opens the input and its streams; null with the reason logged and kept as
  // the host's last error. SDL is held while the engine lives (each open
  // file is one of its users). HoldReading: the read thread waits after the
  // open until StartReading, so the host can read the file's streams (the
  // probe, the report) while nothing else touches them.
  static std::unique_ptr<TPlaybackEngine> Open(IPlaybackHost& host, const TPlaybackOptions& options,
                                               bool holdReading = false);
  // Open in its steps, for hosts (and tests) that set something up between
  // them: the engine without threads (null with the reason logged); its
  // read thread started (false logged); the wait for the open (true when
  // the input and its streams are open; false: the read thread is done).
  static std::unique_ptr<TPlaybackEngine> Create(IPlaybackHost& host, const TPlaybackOptions& options);
  bool Start(bool holdReading);
  bool WaitOpened();
  ~TPlaybackEngine();
  TPlaybackEngine(const TPlaybackEngine&) = delete;
  TPlaybackEngine& operator=(const TPlaybackEngine&) = delete;

  void StartReading();
  // Stops every thread but the play thread (the read thread closes the
  // streams and the input) and lets the pictures go. Once.
  void Close();

  // ---- Pause and seek
  bool Paused() const;
  // Waits for a pending seek, then flips pause; a resume goes on from where
  // the sound and the picture stood.
  void TogglePause();
  // A seek is asked for and not carried out yet (and the file is not closing).
  bool SeekPending() const;
  // Waits (serving hand-overs) until no seek is pending.
  void WaitSeekDone() const;
  // Seeks to PositionUs from the file's start, clamped to its duration. A
  // request not taken yet is replaced: a held arrow key coalesces.
  void Seek(std::int64_t positionUs, TSeekMode mode);
  // Seeks to TargetUs on the file's own time line.
  void RequestSeek(std::int64_t targetUs, TSeekMode mode);

  // ---- Streams
  // The open stream of a kind (a subtitle file's index when one is shown); -1 none.
  int StreamIndex(TStreamKind kind) const;
  // Index -1 closes the subtitle stream. False when refused or when the new
  // stream could not be opened (logged, and kept as the host's last error).
  bool SwitchStream(TStreamKind kind, int index);
  // After a subtitle stream was switched on: the packets read ahead passed
  // it by, so the input is read again from the picture on screen (a precise
  // seek there). Nothing on an input that cannot seek.
  void RereadForSubtitles();
  // Reads one more subtitle file and offers it after the others: its stream
  // index, or -1 (the reason logged).
  int AddSubtitleFile(const std::string& path);
  std::vector<TSubtitleFileTrack> SubtitleFiles() const;
  // Milliseconds every subtitle is shown later (negative: earlier), live.
  void SetSubtitleDelay(int milliseconds);

  // ---- Speed, audio delay, stepping, A-B loop (any thread unless marked)
  void SetSpeed(double speed);
  void SetAudioDelay(int milliseconds);
  // Paused (the host pauses first), one picture at a time. Forward: the next
  // picture of the position is shown; false without pictures. Backward: the
  // precise seek into the picture before the one on screen is asked; the
  // position's serial before it, or -1 with nothing to go to (the first
  // picture, no pictures, an input that cannot seek, or a step back still
  // on its way, which this one is merged into). Once the host has waited
  // for the seek, StepBackSought lets its picture be shown. Each picture
  // shown is reported as psStep.
  bool StepForward();
  int StepBackward();
  void StepBackSought(int serialBefore);
  // Paused, before the resume: when steps moved the picture since the
  // pause, the precise seek to the picture on screen is asked, so the sound
  // plays on with it; true then (the host waits for it, then resumes).
  bool SeekToStepped();
  // The A-B loop, µs from the file's start: B not after A clears it, B past
  // the end stands at the end. Refused (cleared) on an input that cannot seek.
  void SetABLoop(std::int64_t aUs, std::int64_t bUs);
  bool ABLoop(std::int64_t& aUs, std::int64_t& bUs) const;

  // ---- What the file is
  // The open input, for the host's probe (null once closed).
  AVFormatContext* Input() const;
  const TTimeLine& TimeLine() const;
  // The video decoder's frame size at open; false without video.
  bool VideoFrameSize(int& width, int& height) const;
  bool PlayingWithoutSound() const;
  TStatistics Statistics() const;
  // Open has returned to the host: the open latency counts from here.
  void NoteOpenReturned();
  // The picture on screen as a bitmap (Engine null: none, 0 x 0).
  static TBitmap& Snapshot(TPlaybackEngine* engine, TSnapshotBuffer& buffer, std::int64_t& APTS);
  // Any thread: a copy of the picture SDL shows (null: none, or the host
  // draws the pictures itself and holds what it shows).
  TVideoFramePtr CopyShownPicture() const;

  // ---- The play thread
  // Runs the presenter until a quit (Quit, SDL's own quit of its window).
  void RunPlayLoop();
  // Before SDL shuts down: the window goes.
  void CloseSurface();
  // Any thread: the play loop ends.
  void Quit();
  // Any thread: the host window changed size / needs a redraw.
  void PostHostResize(int width, int height);
  void PostHostExpose();

  // ---- The parts, for tests that drive one stage of a running engine
  TControl& Control();
  TMasterClock& Clock();
  TDemuxer& Demuxer();
  TAudioOutput& Audio();
  TVideoDecoder& Video();
  TSubtitleDecoder& Subtitles();
  TPresenter& Presenter();
  PlaybackCounters& Counters();

 private:
  TPlaybackEngine(IPlaybackHost& host, const TPlaybackOptions& options);
  // The presenter's events may wake it through SDL's queue.
  bool PostsToSdl() const;
  std::unique_ptr<TEngineParts> parts_;
};

}  // namespace kst
