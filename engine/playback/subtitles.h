// Bitmap subtitles: decoded into a ring of four, palettes converted to YUV
// once, blended into the picture's overlay when due. Text subtitles: the
// same decoder thread feeds their events to libass (text_subtitles.h).
#pragma once

#include <cstdint>

#include "engine/playback/playback_state.h"

namespace kst {

// Starts the decoder thread on the subtitle queue (false: no thread).
bool StartSubtitleDecoder(PlaybackState& state);
// Aborts the subtitle queue, marks the ring for emptying, wakes the decoder
// wherever it waits and joins it.
void StopSubtitleDecoder(PlaybackState& state);
int SubtitleThreadProc(void* state);
// Any thread (a seek, a close): the queued subtitles belong to the old
// position or stream; the presenter empties the ring at its next refresh and
// a decoder waiting for room goes on.
void DropQueuedSubtitles(PlaybackState& state);
// Play thread, each refresh with a subtitle stream, after VideoCurrentPts is set.
void ExpireSubtitles(PlaybackState& state);
// Play thread: the subtitle at the head of the ring, if one is to be drawn.
const SubtitleSlot* HeadSubtitle(PlaybackState& state);
// Play thread, holding PictureMutex: blends Subtitle (null: none) into the
// slot's overlay when the picture's time has reached it.
// DelaySeconds: the subtitle delay (SubtitleDelaySeconds).
void BlendDueSubtitle(const SubtitleSlot* subtitle, PictureSlot& slot, double delaySeconds = 0);
// The live subtitle delay in seconds (positive: later).
double SubtitleDelaySeconds(const PlaybackState& state);
// Play thread, holding PictureMutex: blends the text stream's events due at
// the picture's time into the slot's overlay (text streams only).
void BlendDueText(PlaybackState& state, PictureSlot& slot);

}  // namespace kst
