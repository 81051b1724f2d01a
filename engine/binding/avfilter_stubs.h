// AVFilterStubs: filter graphs. Loadable, but nothing asks for it.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "engine/binding/bind_entry.h"

#define KST_AVFILTER_ENTRIES(X) \
  X(avfilter_version)           \
  X(avfilter_get_by_name)       \
  X(avfilter_graph_alloc)       \
  X(avfilter_graph_create_filter) \
  X(avfilter_graph_parse_ptr)   \
  X(avfilter_graph_config)      \
  X(avfilter_graph_free)        \
  X(avfilter_link)

namespace ff {
KST_AVFILTER_ENTRIES(KST_DECLARE_ENTRY)
void AVFilterBind(const std::string& fileName, void* handle);
void AVFilterUnbind();
}  // namespace ff
