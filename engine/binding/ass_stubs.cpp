/*
 * Loads libass at run time, binds its entries and tells other threads through one atomic flag
 * whether they can be used. LoadAss sets the flag last and UnloadAss clears it first, so it is not
 * set before the entries are bound.
 */
#include "engine/binding/ass_stubs.h"

#include <dlfcn.h>

#include <atomic>

#include "engine/binding/loader.h"

namespace ass {
KST_DEFINE_BINDING(Ass, KST_ASS_ENTRIES)
}  // namespace ass

namespace kst {
namespace {
// Loaded and unloaded on the user-interface thread only; engine threads of
// open files read the flag.
void* gAssHandle = nullptr;
std::atomic<bool> gAssBound{false};
std::string gAssLastError;
std::string gAssFileName;

std::string AssFile() { return gAssFileName.empty() ? std::string(kAssFileName) : gAssFileName; }
}  // namespace

bool LoadAss(const std::string& folder) {
  const std::string file = AssFile();
  if (!gAssHandle) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    gAssHandle = LoadLibraryFrom(prefix, file);
    if (!gAssHandle) {
      gAssLastError = "Load library " + prefix + file + " error: " + LastLoadErrorText();
      return false;
    }
  }
  if (!gAssBound.load()) {
    try {
      ass::AssBind(file, gAssHandle);
      gAssBound.store(true);
    } catch (const EBindError& e) {
      gAssLastError = e.what();
    }
  }
  // A failed bind also gives up the handle, so the next LoadAss starts again from the file.
  // UnloadAss leaves the error text alone, and AssLastError can still tell the reason.
  if (!gAssBound.load()) UnloadAss();
  return gAssBound.load();
}

bool AssLoaded() { return gAssBound.load(); }

void UnloadAss() {
  gAssBound.store(false);
  ass::AssUnbind();
  if (gAssHandle) {
    dlclose(gAssHandle);
    gAssHandle = nullptr;
  }
}

std::string AssLastError() { return gAssLastError; }

// Takes effect at the next load from file; while a library is loaded, LoadAss keeps its handle.
void SetAssFileName(const std::string& fileName) { gAssFileName = fileName; }

}  // namespace kst
