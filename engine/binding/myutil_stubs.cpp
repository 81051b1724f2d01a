/*
 * Defines the shim's function pointers with the routines that fill and clear them.
 */
#include "engine/binding/myutil_stubs.h"

namespace ff {
KST_DEFINE_BINDING(MyUtil, KST_MYUTIL_ENTRIES)
}  // namespace ff
