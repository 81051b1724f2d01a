// AVUtilStubs: the entries of libavutil (memory, rationals, time, logging,
// dictionaries, frames, images, samples, channel layouts).
#pragma once

#include <string>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "engine/binding/bind_entry.h"

// Only symbols the library exports can stand here. Static inline helpers in the headers, such as
// av_q2d, have nothing for dlsym to find and are used straight from the header. An inline helper
// that itself calls an export, as av_make_error_string calls av_strerror, names the global
// function and not the pointer bound here.
#define KST_AVUTIL_ENTRIES(X)           \
  X(avutil_version)                     \
  X(av_malloc)                          \
  X(av_mallocz)                         \
  X(av_max_alloc)                       \
  X(av_realloc)                         \
  X(av_free)                            \
  X(av_freep)                           \
  X(av_strdup)                          \
  X(av_strlcpy)                         \
  X(av_strerror)                        \
  X(av_gcd)                             \
  X(av_reduce)                          \
  X(av_rescale)                         \
  X(av_rescale_q)                       \
  X(av_log)                             \
  X(av_log_default_callback)            \
  X(av_log_get_level)                   \
  X(av_log_set_callback)                \
  X(av_log_set_level)                   \
  X(av_log_format_line)                 \
  X(av_gettime)                         \
  X(av_gettime_relative)                \
  X(av_parse_time)                      \
  X(av_dict_get)                        \
  X(av_dict_set)                        \
  X(av_dict_count)                      \
  X(av_dict_free)                       \
  X(av_frame_alloc)                     \
  X(av_frame_free)                      \
  X(av_frame_unref)                     \
  X(av_frame_move_ref)                  \
  X(av_frame_ref)                       \
  X(av_frame_get_buffer)                \
  X(av_frame_is_writable)               \
  X(av_image_get_buffer_size)           \
  X(av_image_fill_arrays)               \
  X(av_get_pix_fmt_name)                \
  X(av_get_pix_fmt)                     \
  X(av_pix_fmt_desc_get)                \
  X(av_get_sample_fmt_name)             \
  X(av_get_bytes_per_sample)            \
  X(av_sample_fmt_is_planar)            \
  X(av_samples_get_buffer_size)         \
  X(av_get_media_type_string)           \
  X(av_channel_layout_default)          \
  X(av_channel_layout_copy)             \
  X(av_channel_layout_compare)          \
  X(av_channel_layout_uninit)

namespace ff {
// The pointer types come from the headers, so variadic entries such as av_log keep their variadic
// signature and av_log_default_callback can be handed to av_log_set_callback as a plain function
// pointer value.
KST_AVUTIL_ENTRIES(KST_DECLARE_ENTRY)
void AVUtilBind(const std::string& fileName, void* handle);
// Memory and frames obtained through these entries have to be released while the entries are still
// bound, because av_free and av_frame_free become null here as well.
void AVUtilUnbind();
}  // namespace ff
