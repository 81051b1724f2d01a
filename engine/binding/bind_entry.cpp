/*
 * Looks up one symbol at a time with dlsym and turns a failed lookup into an EBindError carrying
 * the tidied dlerror text.
 */
#include "engine/binding/bind_entry.h"

#include <dlfcn.h>

#include <cctype>

namespace kst {

std::string TrimSystemMessage(std::string text) {
  while (!text.empty()) {
    // Unsigned, so that UTF-8 bytes of 128 and above are not negative and taken for control
    // characters. "not found.\n" loses the newline, then the full stop, and becomes "not found".
    unsigned char c = static_cast<unsigned char>(text.back());
    if (c <= ' ' || c == '.' || c == 127) {
      text.pop_back();
    } else {
      break;
    }
  }
  return text;
}

std::string SystemErrorText() {
  // Reading dlerror also clears it, so a second call in a row gives an empty text.
  const char* e = dlerror();
  return TrimSystemMessage(e ? e : "");
}

void* BindSymbol(const std::string& fileName, void* handle, const char* entryName) {
  dlerror();  // clear a stale error so the text below is this lookup's
  // A null handle is kept from dlsym, which on Linux would take it as RTLD_DEFAULT and search the
  // whole process.
  void* address = handle ? dlsym(handle, entryName) : nullptr;
  if (!address) {
    std::string why = handle ? SystemErrorText() : std::string("invalid module handle");
    throw EBindError("Load function " + std::string(entryName) + "@" + fileName + " error: " + why);
  }
  return address;
}

}  // namespace kst
