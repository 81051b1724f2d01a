#include "engine/playback/playback_state.h"
// Placeholder until the state's setup lands.
namespace kst {
std::unique_ptr<TOverlay> CreateOverlay(int, int) { return nullptr; }
TPictureView OverlayAsPicture(TOverlay&) { return {}; }
PlaybackState::PlaybackState() = default;
PlaybackState::~PlaybackState() = default;
}  // namespace kst
