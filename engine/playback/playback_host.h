// The seam between the playback engine and whoever embeds it (the player
// component, or a test's fake host). The engine of one open file reaches its
// host only through IPlaybackHost, and reads its wishes from the
// TPlaybackOptions record copied at Open: it never sees the component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kestrune/bitmap.h"
#include "kestrune/types.h"
#include "kestrune/video_frame.h"

namespace kst {

// FFmpeg's no-time-stamp value, also the "no value" of a position.
inline constexpr std::int64_t kNoValue = INT64_MIN;

// What the engine tells its host and the live settings it reads. Each call
// names the thread it comes from; the host decides where its handlers run.
class IPlaybackHost {
 public:
  virtual ~IPlaybackHost() = default;

  // Any engine thread. The line goes to the host's log; SetLastError also
  // keeps it as the host's last error.
  virtual void Log(TLogType kind, const std::string& message, bool setLastError) = 0;
  // Read thread while opening: the reason an open failed.
  virtual void SetLastError(const std::string& text) = 0;
  // Play thread: the position on screen (µs from the file's start).
  virtual void ReportPosition(std::int64_t positionUs) = 0;
  // Play thread: psPlay, psEnd and psStop.
  virtual void ReportState(TPlayState state) = 0;

  // Live settings, read by the audio callback and the video decoder.
  virtual TAudioVolume AudioVolume() const = 0;
  virtual bool Mute() const = 0;
  // The surface size the host asked for (0 x 0: none); the play thread
  // writes back what a resize made of it.
  virtual void GetScreenSize(int& width, int& height) const = 0;
  virtual void SetScreenSize(int width, int height) = 0;

  // The frame hook, on the video decoder thread. HookActive: a handler is
  // assigned and switched on. CallHook runs it with the canvas locked and
  // may throw what the handler threw. LogListened: a log handler would see
  // a hook failure (without one the bitmap is used as the handler left it).
  virtual bool HookActive() const = 0;
  virtual void CallHook(TBitmap& bitmap, std::int64_t ptsUs) = 0;
  virtual bool LogListened() const = 0;

  // With TPlaybackOptions::VideoOutput voHost, on the play thread: the
  // picture due on screen now (in order, once per picture shown), for the
  // host to draw; null when the screen is to be blanked (the file closes).
  // A host that draws nothing itself ignores it.
  virtual void PresentVideoFrame(const TVideoFramePtr& /*frame*/) {}
};

// How the host wants the file played; copied at Open, never changed after.
struct TPlaybackOptions {
  std::string FileName;
  TWindowHandle HostWindow = 0;  // 0: SDL's own window
  // voHost: pictures go to IPlaybackHost::PresentVideoFrame; SDL's video
  // is never started (HostWindow unused).
  TVideoOutput VideoOutput = voSdl;

  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  // When the audio device cannot be opened: play on without sound (a silent
  // output keeps the audio clock running) instead of failing the stream.
  bool SilentWithoutDevice = true;
  // Stream choice: the n-th stream of each kind (counting from 0); -1 none.
  int WantedAudioStream = 0;
  int WantedVideoStream = 0;
  int WantedSubtitleStream = -1;
  // Subtitle files beside the video that are not UTF-8 (no byte-order mark,
  // not valid UTF-8) are read in this encoding (an iconv name).
  std::string SubtitleFallbackEncoding = "WINDOWS-1252";
  // Subtitle files to offer besides those found beside the video (after them).
  std::vector<std::string> SubtitleFiles;
  // Milliseconds subtitles are shown later (negative: earlier); the start
  // value of the live subtitle delay.
  int SubtitleDelayMs = 0;
  // The start values of the live speed (0.25..4, the pitch kept) and audio
  // delay (milliseconds the sound comes later than the pictures).
  double Speed = 1.0;
  int AudioDelayMs = 0;

  // Demultiplexer hints (raw inputs, capture devices); 0 / -1 / null unset.
  int FrameWidth = 0;
  int FrameHeight = 0;
  int PixelFormat = -1;  // AV_PIX_FMT_NONE
  const AVInputFormat* ForcedFormat = nullptr;
  // Longest wait for a network input's next bytes; 0 waits for ever.
  int NetworkTimeoutMs = 10000;

  // Decoding and conversion.
  int ScalerFlags = 4;  // SWS_BICUBIC
  int SyncType = 0;     // 0: audio is the master clock; otherwise the video
  int DebugFlags = 0;
  int WorkaroundBugs = 1;
  int LowResolution = 0;
  int IdctAlgorithm = 0;
  int SkipFrame = 0;
  int SkipIdct = 0;
  int SkipLoopFilter = 0;
  int ErrorRecognition = 1;
  int ErrorConcealment = 3;
  bool ReorderPts = false;

  // Timing under load.
  TSyncCorrection SyncCorrection = scPerPicture;
  // Pictures already late against the sound are skipped so the video catches up.
  bool DropLatePictures = true;
  // Video decoding threads: 0 lets the decoder choose (frame and slice threads).
  int DecoderThreads = 0;
};

}  // namespace kst
