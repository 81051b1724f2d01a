// TMediaProbe: what the component's media probe tells a host about the open
// file: stream and program counts, the first stream of each kind, stream-kind
// tests, file-level facts and a text report.
//
// A query made while no file is open is not an error: it answers false, -1
// or an empty text.
//
// Threads: the user-interface thread. The probe follows the open file: it is
// attached when the file opens (before OnFileOpen) and detached when the
// file closes (before psStop).
#pragma once

#include <cstdint>
#include <string>

#include "kestrune/export.h"
#include "kestrune/types.h"

namespace kst {

class KESTRUNE_API TMediaProbe {
 public:
  virtual ~TMediaProbe();

  virtual bool IsAudioStream(int index) const = 0;
  virtual bool IsVideoStream(int index) const = 0;
  virtual bool IsSubtitleStream(int index) const = 0;
  // No file: every number -1, every text empty.
  virtual void GetFileStreamInfo(TFileStreamInfo& info) const = 0;
  // The media report, one fact a line; no file: the empty text.
  virtual std::string GetInfoText() const = 0;

  virtual std::string FileName() const = 0;
  virtual std::int32_t StreamCount() const = 0;
  virtual std::int32_t ProgramCount() const = 0;
  virtual std::int32_t AudioStreamCount() const = 0;
  virtual std::int32_t VideoStreamCount() const = 0;
  virtual std::int32_t SubtitleStreamCount() const = 0;
  virtual std::int32_t FirstAudioStream() const = 0;
  virtual std::int32_t FirstVideoStream() const = 0;
  virtual std::int32_t FirstSubtitleStream() const = 0;

 protected:
  TMediaProbe() = default;
  TMediaProbe(const TMediaProbe&) = delete;
  TMediaProbe& operator=(const TMediaProbe&) = delete;
};

}  // namespace kst
