// The libass binding: text subtitles are rendered by libass, loaded by name
// at run time like SDL (the library folder first, then the system's search).
// It is optional: without it bitmap subtitles and everything else work, and
// text subtitle streams are decoded but not drawn.
#pragma once

#include <string>

extern "C" {
#include <ass/ass.h>
}

#include "engine/binding/bind_entry.h"

#define KST_ASS_ENTRIES(X)      \
  X(ass_library_version)        \
  X(ass_library_init)           \
  X(ass_library_done)           \
  X(ass_set_message_cb)         \
  X(ass_set_extract_fonts)      \
  X(ass_add_font)               \
  X(ass_renderer_init)          \
  X(ass_renderer_done)          \
  X(ass_set_frame_size)         \
  X(ass_set_storage_size)       \
  X(ass_set_fonts)              \
  X(ass_new_track)              \
  X(ass_free_track)             \
  X(ass_process_codec_private)  \
  X(ass_process_chunk)          \
  X(ass_flush_events)           \
  X(ass_render_frame)

namespace ass {
KST_ASS_ENTRIES(KST_DECLARE_ENTRY)
void AssBind(const std::string& fileName, void* handle);
void AssUnbind();
}  // namespace ass

namespace kst {

inline constexpr const char* kAssFileName = "libass.so.9";

// User-interface thread, before files open (as LoadSDL). False: not loaded,
// AssLastError says why. Engine threads ask AssLoaded only.
bool LoadAss(const std::string& folder);
bool AssLoaded();
void UnloadAss();
std::string AssLastError();
// The file name LoadAss looks for; empty restores kAssFileName. Lets a host
// (and the tests) name another build or a missing one.
void SetAssFileName(const std::string& fileName);

}  // namespace kst
