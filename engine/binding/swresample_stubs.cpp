/*
 * Defines libswresample's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/swresample_stubs.h"

namespace ff {
KST_DEFINE_BINDING(SwResample, KST_SWRESAMPLE_ENTRIES)
}  // namespace ff
