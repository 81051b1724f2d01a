/*
 * Defines libavdevice's function pointers, null until bound, with their bind and unbind routines.
 */
#include "engine/binding/avdevice_stubs.h"

namespace ff {
KST_DEFINE_BINDING(AVDevice, KST_AVDEVICE_ENTRIES)
}  // namespace ff
