#include "engine/playback/stream_component.h"
// Placeholder until stream components land.
namespace kst {
int OpenStreamComponent(PlaybackState&, int) { return -1; }
void CloseStreamComponent(PlaybackState&, int) {}
bool SwitchStream(PlaybackState&, int, int) { return false; }
}  // namespace kst
