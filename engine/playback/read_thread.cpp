#include "engine/playback/read_thread.h"
// Placeholder until the read thread lands.
namespace kst {
bool OpenPlayback(TCustomPlayer&, const std::string&, const AVInputFormat*) { return false; }
void ClosePlayback(PlaybackState&) {}
int ReadThreadProc(void*) { return 0; }
int InterruptCheck(void*) { return 0; }
void PostQuitEvent(PlaybackState&) {}
bool QueuesFull(const PlaybackState&) { return false; }
}  // namespace kst
