/*
 * Answers the host's questions about the open file by running each against the wrapped probe under
 * mutex_, which Attach also holds, so a query waits while the input is being exchanged.
 */
#include "engine/player/player_probe.h"

namespace kst {

void TPlayerProbe::Attach(AVFormatContext* context) {
  std::lock_guard lock(mutex_);
  probe_.Attach(context);
  // Copied, so FileName needs nothing from the context later; a null context or null url gives an
  // empty name, since a std::string cannot be assigned a null pointer.
  url_ = context && context->url ? context->url : "";
}

// The mutex is not recursive: a lambda given to Locked must not call another query of this class.
bool TPlayerProbe::IsAudioStream(int index) const {
  return Locked([&](const TAVProbe& p) { return p.IsAudioStream(index); });
}
bool TPlayerProbe::IsVideoStream(int index) const {
  return Locked([&](const TAVProbe& p) { return p.IsVideoStream(index); });
}
bool TPlayerProbe::IsSubtitleStream(int index) const {
  return Locked([&](const TAVProbe& p) { return p.IsSubtitleStream(index); });
}
void TPlayerProbe::GetFileStreamInfo(TFileStreamInfo& info) const {
  Locked([&](const TAVProbe& p) { p.GetFileStreamInfo(info); });
}
std::string TPlayerProbe::GetInfoText() const {
  return Locked([](const TAVProbe& p) { return p.GetInfoText(); });
}
// The engine's input: the name or URL it was opened by.
std::string TPlayerProbe::FileName() const {
  // Goes through Locked for the mutex alone; the lambda returns a copy, made before the lock is
  // released.
  return Locked([this](const TAVProbe&) { return url_; });
}
// Each call locks separately, so a count and a later index query may straddle an Attach.
std::int32_t TPlayerProbe::StreamCount() const {
  return Locked([](const TAVProbe& p) { return p.StreamCount(); });
}
std::int32_t TPlayerProbe::ProgramCount() const {
  return Locked([](const TAVProbe& p) { return p.ProgramCount(); });
}
std::int32_t TPlayerProbe::AudioStreamCount() const {
  return Locked([](const TAVProbe& p) { return p.AudioStreamCount(); });
}
std::int32_t TPlayerProbe::VideoStreamCount() const {
  return Locked([](const TAVProbe& p) { return p.VideoStreamCount(); });
}
std::int32_t TPlayerProbe::SubtitleStreamCount() const {
  return Locked([](const TAVProbe& p) { return p.SubtitleStreamCount(); });
}
std::int32_t TPlayerProbe::FirstAudioStream() const {
  return Locked([](const TAVProbe& p) { return p.FirstAudioStream(); });
}
std::int32_t TPlayerProbe::FirstVideoStream() const {
  return Locked([](const TAVProbe& p) { return p.FirstVideoStream(); });
}
std::int32_t TPlayerProbe::FirstSubtitleStream() const {
  return Locked([](const TAVProbe& p) { return p.FirstSubtitleStream(); });
}

}  // namespace kst
