/*
 * Drops the data reference a packet holds, if it has one.
 */
#include "engine/util/media_helpers.h"

#include "engine/binding/avcodec_stubs.h"

namespace kst {

void FreePacket(AVPacket* packet) {
  if (packet && packet->buf) ff::av_packet_unref(packet);
}

}  // namespace kst
