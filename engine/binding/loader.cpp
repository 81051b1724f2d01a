/*
 * Opens the media libraries with dlopen and fills the function pointers the engine calls them
 * through. Load walks a fixed dependency order and passes each wanted row to LoadOne, which
 * settles the name and folder, opens the module through LoadLibraryFrom and then binds its
 * entries. A failure leaves its text in gLastErrMsg and makes Load unload the requested set.
 * Handles, names and flags live in file-level tables, so every TFFmpegLoader object works on the
 * same state. A row's entries may be called only between its successful load and its unload.
 */
#include "engine/binding/loader.h"

#include <dlfcn.h>
#include <fenv.h>
#include <sys/stat.h>

#include <array>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avdevice_stubs.h"
#include "engine/binding/avfilter_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/myutil_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/binding/swscale_stubs.h"

namespace kst {

TFFmpegLoader FFLoader;

namespace {

struct TLibraryItem {
  const char* Name;
  int Version;  // major version in the file name; -1: no version part
  void (*BindProc)(const std::string& fileName, void* handle);
  void (*UnbindProc)();
};

// avdevice still has a registration entry; the others' are gone from FFmpeg.
void BindAVDevice(const std::string& fileName, void* handle) {
  ff::AVDeviceBind(fileName, handle);
  ff::avdevice_register_all();
}

// Indexed by TLibrary values, so the rows must stay in the order of that enum.
const std::array<TLibraryItem, kLibraryCount> kLibraries = {{
    {"avcodec", LIBAVCODEC_VERSION_MAJOR, ff::AVCodecBind, ff::AVCodecUnbind},
    {"avdevice", LIBAVDEVICE_VERSION_MAJOR, BindAVDevice, ff::AVDeviceUnbind},
    {"avfilter", LIBAVFILTER_VERSION_MAJOR, ff::AVFilterBind, ff::AVFilterUnbind},
    {"avformat", LIBAVFORMAT_VERSION_MAJOR, ff::AVFormatBind, ff::AVFormatUnbind},
    {"avutil", LIBAVUTIL_VERSION_MAJOR, ff::AVUtilBind, ff::AVUtilUnbind},
    {"swscale", LIBSWSCALE_VERSION_MAJOR, ff::SwScaleBind, ff::SwScaleUnbind},
    {"myutil", -1, ff::MyUtilBind, ff::MyUtilUnbind},
    {"swresample", LIBSWRESAMPLE_VERSION_MAJOR, ff::SwResampleBind, ff::SwResampleUnbind},
}};

struct TLibraryStatus {
  std::string FileName;
  void* Handle = nullptr;
  bool Bound = false;
};

// An empty FileName means the built name is used. Unloading resets Handle and Bound but keeps an
// overridden name for the next load.
std::array<TLibraryStatus, kLibraryCount> gStatus;
std::string gLibraryPath;
std::string gLastErrMsg;
// Kept per thread and written only on failure, so it means something only right after a null
// result on the same thread.
thread_local std::string tLastLoadError;

// Library dependency order: each library needs only ones before it.
const std::array<int, 7> kDependencyOrder = {libAVUtil,  libSwResample, libSwScale, libAVCodec,
                                             libAVFormat, libAVFilter,  libAVDevice};
// The order a set loads in: the media libraries by their dependencies, then the shim.
const std::array<int, kLibraryCount> kLoadOrder = {libAVUtil,   libSwResample, libSwScale,  libAVCodec,
                                                   libAVFormat, libAVFilter,   libAVDevice, libMyUtil};

// With Version -1 the myutil row gives "libmyutil.so"; the other rows get a dot and the major
// version of the headers compiled against, so a library of another major version is not picked up
// by name.
std::string BuiltFileName(int row) {
  const TLibraryItem& item = kLibraries[row];
  std::string name = std::string("lib") + item.Name + ".so";
  if (item.Version >= 0) name += "." + std::to_string(item.Version);
  return name;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty folder leaves the bare file name, which dlopen looks up by the system's search. An
// empty file gives the folder with a closing slash, as LoadOne uses it.
std::string JoinPath(const std::string& folder, const std::string& file) {
  if (folder.empty() || folder.back() == '/') return folder + file;
  return folder + "/" + file;
}

// Bits beyond the table do not count: a set of 256 has only bit 8, which the mask 255 removes, so
// it is treated as empty.
void CheckNotEmpty(TLibrarySet set, int line) {
  if ((set & AllLibraries) == 0)
    throw EAssertionFailed("Assertion failure (engine/binding/loader.cpp, line " + std::to_string(line) + ")");
}

// All floating-point exceptions masked, rounding to nearest, for the life of
// the program (Linux's default; made sure of before any library is loaded).
const bool gFloatingPointReady = [] {
  fedisableexcept(FE_ALL_EXCEPT);
  fesetround(FE_TONEAREST);
  return true;
}();

}  // namespace

void* LoadLibraryFrom(const std::string& folder, const std::string& file) {
  const std::string path = JoinPath(folder, file);
  void* handle = nullptr;
  if (!folder.empty() && IsFile(path)) {
    // The dynamic loader resolves a library's imports by soname through the
    // system's search, which would map the system's copy beside the folder's.
    // Loading the folder's own dependencies first makes the imports bind to
    // them, so each library exists once in the process.
    std::vector<void*> preloaded;
    for (int dep : kDependencyOrder) {
      const std::string depName = BuiltFileName(dep);
      // Stops at the requested library, since later ones may depend on it. For libavcodec, only
      // avutil, swresample and swscale are tried first. A name outside this order, such as the
      // shim's or SDL's, never matches, so all the media libraries found in the folder are opened
      // first.
      if (depName == file) break;
      const std::string depPath = JoinPath(folder, depName);
      if (!IsFile(depPath)) continue;
      // A dependency that fails to open is passed over; if it was really needed, the main dlopen
      // below fails and supplies the error text.
      if (void* h = dlopen(depPath.c_str(), RTLD_NOW | RTLD_LOCAL)) preloaded.push_back(h);
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Taken before the closing loop, as those dlclose calls could replace the pending dlerror
    // text.
    if (!handle) tLastLoadError = SystemErrorText();
    for (void* h : preloaded) dlclose(h);  // the loaded library keeps what it needs
  } else {
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) tLastLoadError = SystemErrorText();
  }
  (void)gFloatingPointReady;
  return handle;
}

std::string LastLoadErrorText() { return tLastLoadError; }

void TFFmpegLoader::SetLibraryPath(const std::string& folder) { gLibraryPath = folder; }
std::string TFFmpegLoader::LibraryPath() const { return gLibraryPath; }
std::string TFFmpegLoader::LastErrMsg() const { return gLastErrMsg; }

std::string TFFmpegLoader::LibraryFileName(int row) const {
  if (!gStatus[row].FileName.empty()) return gStatus[row].FileName;
  return BuiltFileName(row);
}

void TFFmpegLoader::SetFileName(int row, const std::string& fileName) { gStatus[row].FileName = fileName; }

bool TFFmpegLoader::LibraryLoaded(int row) const { return gStatus[row].Handle != nullptr && gStatus[row].Bound; }

bool TFFmpegLoader::LoadOne(int row) {
  TLibraryStatus& st = gStatus[row];
  if (!st.Handle) {
    std::string name = LibraryFileName(row);
    std::string folder;
    // An overridden name may carry its own folder, which then wins over the library path.
    // "/opt/x/liba.so" splits into "/opt/x/" and "liba.so".
    if (auto slash = name.rfind('/'); slash != std::string::npos) {
      folder = name.substr(0, slash + 1);
      name = name.substr(slash + 1);
    }
    if (folder.empty() && !gLibraryPath.empty()) folder = JoinPath(gLibraryPath, "");
    st.Handle = LoadLibraryFrom(folder, name);
    if (!st.Handle) {
      gLastErrMsg = "Load library " + folder + name + " error: " + LastLoadErrorText();
      return false;
    }
  }
  if (!st.Bound) {
    try {
      // The row binds only after the module is open. For avdevice this step also calls the
      // registration entry, which needs its pointer already filled.
      kLibraries[row].BindProc(LibraryFileName(row), st.Handle);
      st.Bound = true;
    } catch (const EBindError& e) {
      gLastErrMsg = e.what();
    }
  }
  if (!st.Bound) {
    // Binding may have stopped halfway, so the entries filled so far are cleared before the module
    // they point into is closed. With Handle null again, the next call starts afresh.
    kLibraries[row].UnbindProc();
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
  return st.Bound;
}

void TFFmpegLoader::UnloadOne(int row) {
  TLibraryStatus& st = gStatus[row];
  // Both tests make this harmless for a row that was never loaded or is already unloaded.
  if (st.Bound) {
    kLibraries[row].UnbindProc();
    st.Bound = false;
  }
  if (st.Handle) {
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
}

bool TFFmpegLoader::Load(TLibrarySet libraries) {
  CheckNotEmpty(libraries, __LINE__);
  for (int row : kLoadOrder) {
    if (InSet(libraries, row) && !LoadOne(row)) {
      // Covers the whole requested set, including rows that were loaded before this call; rows not
      // reached yet are left as they are.
      Unload(libraries);
      return false;
    }
  }
  return true;
}

bool TFFmpegLoader::Loaded(TLibrarySet libraries) const {
  CheckNotEmpty(libraries, __LINE__);
  for (int row = 0; row < kLibraryCount; ++row)
    if (InSet(libraries, row) && !LibraryLoaded(row)) return false;
  return true;
}

void TFFmpegLoader::Unload(TLibrarySet libraries) {
  CheckNotEmpty(libraries, __LINE__);
  // Table order will do, because dlopen's reference counts keep a dependency mapped until the last
  // library using it is closed.
  for (int row = 0; row < kLibraryCount; ++row)
    if (InSet(libraries, row)) UnloadOne(row);
}

}  // namespace kst
