// The loaded library's version, against which a host may check the headers
// it was compiled with.
#include "kestrune/version.h"

namespace kst {

#define KST_STRINGIFY2(x) #x
#define KST_STRINGIFY(x) KST_STRINGIFY2(x)

const char* LibraryVersion() {
  return KST_STRINGIFY(KESTRUNE_VERSION_MAJOR) "." KST_STRINGIFY(KESTRUNE_VERSION_MINOR) "." KST_STRINGIFY(
      KESTRUNE_VERSION_PATCH);
}

int LibraryVersionNumber() { return KESTRUNE_VERSION; }

}  // namespace kst
