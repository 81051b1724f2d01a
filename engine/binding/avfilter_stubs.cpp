/*
 * Defines libavfilter's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/avfilter_stubs.h"

namespace ff {
KST_DEFINE_BINDING(AVFilter, KST_AVFILTER_ENTRIES)
}  // namespace ff
