/*
 * Defines libswscale's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/swscale_stubs.h"

namespace ff {
KST_DEFINE_BINDING(SwScale, KST_SWSCALE_ENTRIES)
}  // namespace ff
