// Opening a stream's decoder the way every stage wants it: the host's fixed
// decoder settings, frame and slice threads for video, stereo for sound
// where the decoder can mix down.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/playback/playback_host.h"
#include "engine/util/av_owners.h"

namespace kst {

struct TOpenedDecoder {
  AVCodecContextPtr Codec;  // null when the decoder could not be opened
  // An audio decoder asked to mix down to stereo took the option.
  bool Downmixed = false;
};

TOpenedDecoder OpenDecoder(const AVStream& stream, const TPlaybackOptions& options);

}  // namespace kst
