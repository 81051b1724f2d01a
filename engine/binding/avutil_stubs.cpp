/*
 * Defines libavutil's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/avutil_stubs.h"

namespace ff {
KST_DEFINE_BINDING(AVUtil, KST_AVUTIL_ENTRIES)
}  // namespace ff
