// AVCodecStubs: the entries of libavcodec the engine and the probe call.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/binding/bind_entry.h"

// The one list of bound functions: X is applied to each name, here to declare the entries and in
// the .cpp file to define the binding. A function added here therefore reaches both, and the two
// cannot drift apart.
#define KST_AVCODEC_ENTRIES(X)          \
  X(avcodec_version)                    \
  X(avcodec_find_decoder)               \
  X(avcodec_find_decoder_by_name)       \
  X(avcodec_get_name)                   \
  X(avcodec_alloc_context3)             \
  X(avcodec_free_context)               \
  X(avcodec_parameters_to_context)      \
  X(avcodec_parameters_from_context)    \
  X(avcodec_open2)                      \
  X(avcodec_close)                      \
  X(avcodec_send_packet)                \
  X(avcodec_receive_frame)              \
  X(avcodec_decode_subtitle2)           \
  X(avsubtitle_free)                    \
  X(avcodec_flush_buffers)              \
  X(avcodec_string)                     \
  X(avcodec_descriptor_get)             \
  X(av_packet_alloc)                    \
  X(av_new_packet)                      \
  X(av_packet_free)                     \
  X(av_packet_ref)                      \
  X(av_packet_unref)                    \
  X(av_packet_move_ref)                 \
  X(av_packet_make_refcounted)

namespace ff {
// Inside ff these names stay apart from the global ones that libavcodec/avcodec.h declares, so
// callers choose the bound entry by writing ff:: or by being in the namespace.
KST_AVCODEC_ENTRIES(KST_DECLARE_ENTRY)
void AVCodecBind(const std::string& fileName, void* handle);
void AVCodecUnbind();
}  // namespace ff
