// AVDeviceStubs: capture and output devices. Loadable, but nothing asks for it.
#pragma once

#include <string>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "engine/binding/bind_entry.h"

#define KST_AVDEVICE_ENTRIES(X) \
  X(avdevice_version)           \
  X(avdevice_register_all)

namespace ff {
KST_AVDEVICE_ENTRIES(KST_DECLARE_ENTRY)
void AVDeviceBind(const std::string& fileName, void* handle);
void AVDeviceUnbind();
}  // namespace ff
