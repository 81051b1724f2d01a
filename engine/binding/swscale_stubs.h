// SwScaleStubs: picture conversion between pixel formats and sizes.
#pragma once

#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/binding/bind_entry.h"

// sws_getCachedContext returns the context it is given when the parameters still match, and
// otherwise frees it and makes a new one, so callers must keep the returned pointer.
#define KST_SWSCALE_ENTRIES(X)          \
  X(swscale_version)                    \
  X(sws_freeContext)                    \
  X(sws_getContext)                     \
  X(sws_getCachedContext)               \
  X(sws_scale)

namespace ff {
KST_SWSCALE_ENTRIES(KST_DECLARE_ENTRY)
void SwScaleBind(const std::string& fileName, void* handle);
void SwScaleUnbind();
}  // namespace ff
