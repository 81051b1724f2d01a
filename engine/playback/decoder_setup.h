// A stream's decoder, the way every stage wants it: opened with the host's
// fixed decoder settings, frame and slice threads for video, stereo for
// sound where the decoder can mix down; fed by its thread from its queue.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/playback/control.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_host.h"
#include "engine/util/av_owners.h"

namespace kst {

struct TOpenedDecoder {
  AVCodecContextPtr Codec;  // null when the decoder could not be opened
  // An audio decoder asked to mix down to stereo took the option.
  bool Downmixed = false;
};

TOpenedDecoder OpenDecoder(const AVStream& stream, const TPlaybackOptions& options);

// A decoder thread's next item: it sleeps while paused (until the pause
// ends, a frame step is asked or the stream closes, all notify), then takes
// from its queue, waiting for a packet.
TPacketQueue::TTake NextToDecode(TControl& control, TPacketQueue& queue, AVPacket& packet, TFlushMark& mark);

}  // namespace kst
