// MyUtilStubs: the C-library shim built by the project (libmyutil.so).
#pragma once

#include <string>

#include "engine/binding/bind_entry.h"
#include "engine/binding/myutil/myutil.h"

// Each name is turned into the string dlsym looks for, which matches because myutil.h gives the
// functions C linkage and so unmangled symbols.
#define KST_MYUTIL_ENTRIES(X) \
  X(my_fclose)                \
  X(my_fopen)                 \
  X(my_fprintf)               \
  X(my_fread)                 \
  X(my_fseek)                 \
  X(my_ftell)                 \
  X(my_fwrite)                \
  X(my_snprintf)              \
  X(my_strtod)                \
  X(my_strtok)                \
  X(my_strtol)                \
  X(my_vsprintf)

namespace ff {
// These pointers share their names with the global functions, so ff:: selects the loaded shim.
KST_MYUTIL_ENTRIES(KST_DECLARE_ENTRY)
void MyUtilBind(const std::string& fileName, void* handle);
void MyUtilUnbind();
}  // namespace ff
