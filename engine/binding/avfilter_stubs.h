// AVFilterStubs: filter graphs. The sound's time stretch (playback speed
// with the pitch kept) runs through a graph of atempo filters.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "engine/binding/bind_entry.h"

#define KST_AVFILTER_ENTRIES(X)     \
  X(avfilter_version)               \
  X(avfilter_get_by_name)           \
  X(avfilter_graph_alloc)           \
  X(avfilter_graph_create_filter)   \
  X(avfilter_graph_parse_ptr)       \
  X(avfilter_graph_config)          \
  X(avfilter_graph_free)            \
  X(avfilter_link)                  \
  X(av_buffersrc_add_frame_flags)   \
  X(av_buffersink_get_frame)

namespace ff {
KST_AVFILTER_ENTRIES(KST_DECLARE_ENTRY)
void AVFilterBind(const std::string& fileName, void* handle);
void AVFilterUnbind();
}  // namespace ff
