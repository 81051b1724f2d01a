#include "engine/player/player_probe.h"

namespace kst {

void TPlayerProbe::Attach(AVFormatContext* context) {
  std::lock_guard lock(mutex_);
  probe_.Attach(context);
  url_ = context && context->url ? context->url : "";
}

bool TPlayerProbe::IsAudioStream(int index) const {
  std::lock_guard lock(mutex_);
  return probe_.IsAudioStream(index);
}

bool TPlayerProbe::IsVideoStream(int index) const {
  std::lock_guard lock(mutex_);
  return probe_.IsVideoStream(index);
}

bool TPlayerProbe::IsSubtitleStream(int index) const {
  std::lock_guard lock(mutex_);
  return probe_.IsSubtitleStream(index);
}

void TPlayerProbe::GetFileStreamInfo(TFileStreamInfo& info) const {
  std::lock_guard lock(mutex_);
  probe_.GetFileStreamInfo(info);
}

std::string TPlayerProbe::GetInfoText() const {
  std::lock_guard lock(mutex_);
  return probe_.GetInfoText();
}

std::string TPlayerProbe::FileName() const {
  std::lock_guard lock(mutex_);
  // The engine's input: the name or URL it was opened by.
  return url_;
}

std::int32_t TPlayerProbe::StreamCount() const {
  std::lock_guard lock(mutex_);
  return probe_.StreamCount();
}

std::int32_t TPlayerProbe::ProgramCount() const {
  std::lock_guard lock(mutex_);
  return probe_.ProgramCount();
}

std::int32_t TPlayerProbe::AudioStreamCount() const {
  std::lock_guard lock(mutex_);
  return probe_.AudioStreamCount();
}

std::int32_t TPlayerProbe::VideoStreamCount() const {
  std::lock_guard lock(mutex_);
  return probe_.VideoStreamCount();
}

std::int32_t TPlayerProbe::SubtitleStreamCount() const {
  std::lock_guard lock(mutex_);
  return probe_.SubtitleStreamCount();
}

std::int32_t TPlayerProbe::FirstAudioStream() const {
  std::lock_guard lock(mutex_);
  return probe_.FirstAudioStream();
}

std::int32_t TPlayerProbe::FirstVideoStream() const {
  std::lock_guard lock(mutex_);
  return probe_.FirstVideoStream();
}

std::int32_t TPlayerProbe::FirstSubtitleStream() const {
  std::lock_guard lock(mutex_);
  return probe_.FirstSubtitleStream();
}

}  // namespace kst
