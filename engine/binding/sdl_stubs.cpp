/*
 * Defines the SDL function pointers and keeps the single module handle behind them. LoadSDL opens
 * the module, then binds it, and a failure at either step leaves its text in gSDLLastError.
 */
#include "engine/binding/sdl_stubs.h"

#include <dlfcn.h>

#include "engine/binding/loader.h"

namespace sdl {
KST_DEFINE_BINDING(SDL, KST_SDL_ENTRIES)
}  // namespace sdl

namespace kst {
namespace {
// Touched only on the user-interface thread, before any engine thread exists.
void* gSDLHandle = nullptr;
bool gSDLBound = false;
std::string gSDLLastError;
}  // namespace

bool LoadSDL(const std::string& folder) {
  if (!gSDLHandle) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    gSDLHandle = LoadLibraryFrom(prefix, kSDLFileName);
    if (!gSDLHandle) {
      gSDLLastError = "Load library " + prefix + kSDLFileName + " error: " + LastLoadErrorText();
      return false;
    }
  }
  if (!gSDLBound) {
    try {
      sdl::SDLBind(kSDLFileName, gSDLHandle);
      gSDLBound = true;
    } catch (const EBindError& e) {
      gSDLLastError = e.what();
    }
  }
  // A failed bind may have filled some entries; this clears them and closes the module, so the
  // next call tries again from the start.
  if (!gSDLBound) UnloadSDL();
  return gSDLBound;
}

bool SDLLoaded() { return gSDLHandle != nullptr && gSDLBound; }

void UnloadSDL() {
  // Entries are cleared before dlclose, while their addresses are still valid.
  sdl::SDLUnbind();
  gSDLBound = false;
  if (gSDLHandle) {
    dlclose(gSDLHandle);
    gSDLHandle = nullptr;
  }
}

std::string SDLLastError() { return gSDLLastError; }

}  // namespace kst
