/*
 * Defines the libavcodec binding from the entry list in its header.
 */
#include "engine/binding/avcodec_stubs.h"

namespace ff {
KST_DEFINE_BINDING(AVCodec, KST_AVCODEC_ENTRIES)
}  // namespace ff
