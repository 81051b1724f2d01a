// TCustomAVProbe / TAVProbe: the media probe. It describes the input the
// playback engine has opened: stream and program counts, the first stream of
// each kind, stream-kind tests, file-level facts and a text report.
//
// The probe borrows the engine's format context: Attach(context) after a
// successful open, Attach(nullptr) or Close() to forget it. It never closes
// a borrowed context; the engine stays its owner.
//
//   detached (counters -1) ── Attach(context) ──▶ attached
//        ▲                                          │
//        └──── Attach(nullptr) / Close / destroy ───┘
//
// Misuse (a query while detached, an invalid stream index) is not an error to
// the caller: the query answers false, -1 or an empty text and writes one line
// through FFmpeg's own logging.
//
// Threads: no lock. The component attaches and its host queries on the
// user-interface thread; the play thread detaches after its event loop. Those
// uses never overlap, and a caller adding others must keep it so.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kestrune/bitmap.h"
#include "kestrune/probe.h"
#include "engine/probe/file_stream_info.h"
#include "engine/util/av_owners.h"

namespace kst {

// A required media library is not loaded; the message names it.
class EProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomAVProbe : public TMediaProbe {
 public:
  TCustomAVProbe();  // Create: nothing attached
  ~TCustomAVProbe() override;
  TCustomAVProbe(const TCustomAVProbe&) = delete;
  TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

  // Borrows Context (null detaches). Throws EProbeError, leaving the probe
  // as it was, when a library it needs is not loaded.
  virtual void Attach(AVFormatContext* context);
  // Forgets the attached context; closes it only when the probe owns it.
  virtual void Close();

  // Recomputes the counters from the attached context.
  void CountStreams();
  // Throws EProbeError naming the first of avcodec, avformat, avutil and
  // swscale that the loader does not report loaded and bound.
  static void CheckLibraries();

  bool IsAudioStream(int index) const override;
  bool IsVideoStream(int index) const override;
  bool IsSubtitleStream(int index) const override;
  // Detached: every number -1, every text empty.
  void GetFileStreamInfo(TFileStreamInfo& info) const override;
  // Detached: the empty text.
  std::string GetInfoText() const override;

  AVFormatContext* FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnsContext; }
  std::string FileName() const override { return FFileName; }
  std::int32_t StreamCount() const override { return FStreamCount; }
  std::int32_t ProgramCount() const override { return FProgramCount; }
  std::int32_t AudioStreamCount() const override { return FAudioStreamCount; }
  std::int32_t VideoStreamCount() const override { return FVideoStreamCount; }
  std::int32_t SubtitleStreamCount() const override { return FSubtitleStreamCount; }
  std::int32_t FirstAudioStream() const override { return FFirstAudioStream; }
  std::int32_t FirstVideoStream() const override { return FFirstVideoStream; }
  std::int32_t FirstSubtitleStream() const override { return FFirstSubtitleStream; }

 protected:
  AVFormatContext* FFormatContext = nullptr;
  bool FOwnsContext = false;  // true only for a context the probe opened itself
  std::string FFileName;      // emptied by Close
  std::int32_t FStreamCount = -1;
  std::int32_t FProgramCount = -1;
  std::int32_t FAudioStreamCount = -1;
  std::int32_t FVideoStreamCount = -1;
  std::int32_t FSubtitleStreamCount = -1;
  std::int32_t FFirstAudioStream = -1;
  std::int32_t FFirstVideoStream = -1;
  std::int32_t FFirstSubtitleStream = -1;

 private:
  // The attached stream's kind, or AVMEDIA_TYPE_UNKNOWN after logging why
  // there is none.
  AVMediaType StreamKind(int index) const;
};

class TAVProbe : public TCustomAVProbe {
 public:
  TAVProbe() = default;  // Create: buffer null, size 0
  ~TAVProbe() override;
  void Close() override;

 private:
  // Picture-decoding state that nothing in the player fills; Close only
  // releases it.
  AVCodecContextPtr FCodecContext;
  SwsContextPtr FScaleContext;
  std::unique_ptr<TBitmap> FBitmap;
  bool FFlag1 = false;
  bool FFlag2 = false;
  AVMemoryPtr<std::uint8_t> FBuffer;
  std::int32_t FBufferSize = 0;
};

}  // namespace kst
