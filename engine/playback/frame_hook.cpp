#include "engine/playback/frame_hook.h"
// Placeholder until the frame hook lands.
namespace kst {
bool HookPicture(TCustomPlayer&, AVFrame*, const TPictureView&, double, int, int, AVPixelFormat, AVPixelFormat) {
  return false;
}
}  // namespace kst
