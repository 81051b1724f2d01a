// BindEntry: resolves one export of a loaded module into its entry variable.
// Every FFmpeg and SDL entry the engine calls is a function pointer typed with
// decltype of the real header's declaration, so a signature mismatch fails to
// compile; a missing export raises EBindError, which the loader catches.
#pragma once

#include <stdexcept>
#include <string>

namespace kst {

// The binding failure: "Load function %s@%s error: %s".
class EBindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The last dlerror() text with trailing blanks, control characters and full stops removed.
std::string SystemErrorText();

// Strips trailing blanks, control characters and full stops from a system message.
std::string TrimSystemMessage(std::string text);

void* BindSymbol(const std::string& fileName, void* handle, const char* entryName);

template <typename Fn>
void BindEntry(const std::string& fileName, void* handle, const char* entryName, Fn& entry) {
  entry = nullptr;
  void* address = BindSymbol(fileName, handle, entryName);  // throws when missing
  entry = reinterpret_cast<Fn>(address);
}

}  // namespace kst

// Entry lists are X-macros: X(name) for every bound export, in binding order.
#define KST_DECLARE_ENTRY(name) extern decltype(&::name) name;
#define KST_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
#define KST_BIND_ENTRY(name) ::kst::BindEntry(fileName, handle, #name, name);
#define KST_UNBIND_ENTRY(name) name = nullptr;

// Defines a library's entry variables with its bind and unbind routines.
// Bind resolves every name in list order and throws at the first missing one;
// the caller then runs Unbind so that no entry stays half-bound.
#define KST_DEFINE_BINDING(Prefix, LIST)                                      \
  LIST(KST_DEFINE_ENTRY)                                                      \
  void Prefix##Bind(const std::string& fileName, void* handle) {              \
    LIST(KST_BIND_ENTRY)                                                      \
  }                                                                           \
  void Prefix##Unbind() { LIST(KST_UNBIND_ENTRY) }
