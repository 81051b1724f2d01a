/*
 * Defines libavformat's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/avformat_stubs.h"

namespace ff {
KST_DEFINE_BINDING(AVFormat, KST_AVFORMAT_ENTRIES)
}  // namespace ff
