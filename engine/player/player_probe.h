// TPlayerProbe: the component's probe as hosts see it. It wraps the engine's
// TAVProbe with a lock, because the file it describes is attached and
// detached by the component while the host may be asking: a query never
// reads an input that is closing (the component detaches before it closes).
#pragma once

#include <mutex>

#include "engine/probe/av_probe.h"
#include "kestrune/probe.h"

namespace kst {

class TPlayerProbe final : public TMediaProbe {
 public:
  // Borrows Context (null detaches); a library that is missing is logged
  // by the caller: Attach throws EProbeError as TAVProbe does.
  void Attach(AVFormatContext* context);

  bool IsAudioStream(int index) const override;
  bool IsVideoStream(int index) const override;
  bool IsSubtitleStream(int index) const override;
  void GetFileStreamInfo(TFileStreamInfo& info) const override;
  std::string GetInfoText() const override;
  // The open file's name or URL as it was opened; empty without one.
  std::string FileName() const override;
  std::int32_t StreamCount() const override;
  std::int32_t ProgramCount() const override;
  std::int32_t AudioStreamCount() const override;
  std::int32_t VideoStreamCount() const override;
  std::int32_t SubtitleStreamCount() const override;
  std::int32_t FirstAudioStream() const override;
  std::int32_t FirstVideoStream() const override;
  std::int32_t FirstSubtitleStream() const override;

 private:
  template <class TQuery>
  auto Locked(TQuery query) const {
    std::lock_guard lock(mutex_);
    return query(probe_);
  }

  mutable std::mutex mutex_;
  TAVProbe probe_;
  std::string url_;
};

}  // namespace kst
