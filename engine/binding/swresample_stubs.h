// SwResampleStubs: audio sample-format conversion to interleaved S16.
#pragma once

#include <string>

extern "C" {
#include <libswresample/swresample.h>
}

#include "engine/binding/bind_entry.h"

// swr_alloc_set_opts2 takes AVChannelLayout values, which the channel layout entries bound from
// libavutil prepare and release.
#define KST_SWRESAMPLE_ENTRIES(X)       \
  X(swresample_version)                 \
  X(swr_alloc_set_opts2)                \
  X(swr_init)                           \
  X(swr_convert)                        \
  X(swr_get_out_samples)                \
  X(swr_free)

namespace ff {
KST_SWRESAMPLE_ENTRIES(KST_DECLARE_ENTRY)
void SwResampleBind(const std::string& fileName, void* handle);
// Contexts must be released with swr_free before this, as that pointer becomes null too.
void SwResampleUnbind();
}  // namespace ff
