// AVFormatStubs: the entries of libavformat the engine and the probe call.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/binding/bind_entry.h"

// Binding stops at the first name the module lacks, so a single missing export makes the whole
// libavformat row fail to load.
#define KST_AVFORMAT_ENTRIES(X)         \
  X(avformat_version)                   \
  X(avformat_network_init)              \
  X(avformat_alloc_context)             \
  X(avformat_free_context)              \
  X(avformat_new_stream)                \
  X(avformat_open_input)                \
  X(avformat_find_stream_info)          \
  X(avformat_close_input)               \
  X(av_find_input_format)               \
  X(av_read_frame)                      \
  X(av_seek_frame)                      \
  X(avformat_seek_file)                 \
  X(av_read_pause)                      \
  X(av_read_play)                       \
  X(av_new_program)                     \
  X(av_program_add_stream_index)        \
  X(av_guess_sample_aspect_ratio)       \
  X(av_guess_frame_rate)                \
  X(avio_feof)                          \
  X(avio_size)                         \
  X(avio_open2)                         \
  X(avio_closep)                        \
  X(av_probe_input_buffer2)

namespace ff {
// Declares pointers in namespace ff beside the header's global functions of the same names. A call
// must be written ff::av_read_frame to go through the loaded module, and the pointer is null until
// AVFormatBind has filled it.
KST_AVFORMAT_ENTRIES(KST_DECLARE_ENTRY)
void AVFormatBind(const std::string& fileName, void* handle);
// Must run before the module is closed, or the pointers would keep addresses of unmapped code.
void AVFormatUnbind();
}  // namespace ff
