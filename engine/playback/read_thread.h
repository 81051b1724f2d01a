// Opening a file and the read thread: OpenPlayback creates the state, starts
// the read thread and waits (serving main-thread calls) until the file and
// its streams are open or opening failed. The read thread then feeds the
// packet queues until ClosePlayback aborts it.
#pragma once

#include <memory>

#include "engine/playback/playback_state.h"

namespace kst {

// The open file's engine, or null with the reason in the host's last error.
// HoldReading: the read thread waits after the open until StartReading, so
// the host can read the file's streams (the probe, the report) while nothing
// else touches them.
std::unique_ptr<PlaybackState> OpenPlayback(IPlaybackHost& host, const TPlaybackOptions& options,
                                            bool holdReading = false);
void StartReading(PlaybackState& state);
// Stops and joins the read thread (which closes the stream components and
// the input), then releases the pictures. The caller frees the state.
void ClosePlayback(PlaybackState& state);
int ReadThreadProc(void* state);
// The library's blocking-input interrupt test: 1 once the state is closing.
int InterruptCheck(void* state);
void PostQuitEvent(PlaybackState& state);

// Fill limits of the queues, in PacketQueue::ByteSize units; exclusive.
inline constexpr int kMaxAudioQueueBytes = 81920;
inline constexpr int kMaxVideoQueueBytes = 1310720;
inline constexpr int kMaxSubtitleQueueBytes = 81920;
// A queue that went above its limit lets reading resume once it has drained
// by an eighth of it. The read thread then reads a burst and sleeps again,
// instead of waking for every packet a consumer takes (about 70 wake-ups a
// second at 30 pictures a second; a few with the mark). The mark is close
// to the limit: while the full queue drains, a badly interleaved input
// feeds the other streams from what is already queued.
constexpr int RoomMark(int limit) { return limit - limit / 8; }

// Read-thread throttle: true when any queue is above its limit (exclusive).
bool QueuesFull(const PlaybackState& state);
// Which queues are above their limits.
struct TFullQueues {
  bool Audio = false, Video = false, Subtitles = false;
};
TFullQueues FullQueues(const PlaybackState& state);
// True once every queue in Full has drained to its room mark. A queue that
// was not full does not hold reading back, however slowly it drains.
bool RoomToRead(const PlaybackState& state, const TFullQueues& full);

}  // namespace kst
