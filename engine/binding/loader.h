// TFFmpegLoader: finds, loads and binds the media libraries at run time.
//
// The table has one row per library; a row is not loaded (Handle null),
// loaded but not bound (only inside LoadOne), or loaded and bound. Loader
// state is process-wide and used on the user-interface thread only; loaded
// libraries stay loaded until the process ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace kst {

// Row numbers of the library table, in table order.
enum TLibrary : int {
  libAVCodec = 0,
  libAVDevice = 1,
  libAVFilter = 2,
  libAVFormat = 3,
  libAVUtil = 4,
  libSwScale = 5,
  libMyUtil = 6,
  libSwResample = 7,
};
inline constexpr int kLibraryCount = 8;

// A set of rows, one bit per row.
using TLibrarySet = std::uint32_t;
constexpr TLibrarySet LibrarySet(std::initializer_list<TLibrary> rows) {
  TLibrarySet set = 0;
  for (TLibrary r : rows) set |= TLibrarySet{1} << r;
  return set;
}
constexpr bool InSet(TLibrarySet set, int row) { return (set >> row) & 1u; }

// What the player needs: sample conversion lives in swresample today, the
// sound's time stretch at a playback speed other than 1 in avfilter.
inline constexpr TLibrarySet RequiredLibraries =
    LibrarySet({libAVCodec, libAVFormat, libAVUtil, libSwScale, libSwResample, libAVFilter});
inline constexpr TLibrarySet AllLibraries = (TLibrarySet{1} << kLibraryCount) - 1;

// A programming error (an empty set), named by module and line.
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TFFmpegLoader {
 public:
  // The folder to search (write-only in use; readable for hosts and tests).
  void SetLibraryPath(const std::string& folder);
  std::string LibraryPath() const;
  // The text of the most recent failure; a later success does not clear it.
  std::string LastErrMsg() const;

  std::string LibraryFileName(int row) const;
  // Overrides a row's built file name (may carry a folder); empty restores it.
  void SetFileName(int row, const std::string& fileName);

  // Loads the set in dependency order (each library after those it needs),
  // so one the folder lacks, found by the system's search, binds to the
  // folder's copies of its dependencies already loaded.
  bool Load(TLibrarySet libraries);
  bool Loaded(TLibrarySet libraries) const;
  void Unload(TLibrarySet libraries);
  bool LibraryLoaded(int row) const;
  bool LoadOne(int row);
  void UnloadOne(int row);
};

extern TFFmpegLoader FFLoader;

// Loads File from Folder when the file is there (its same-folder media
// dependencies first, so no library is ever mapped twice); otherwise by the
// system's search for the bare name. Returns the module handle or null.
void* LoadLibraryFrom(const std::string& folder, const std::string& file);

// The loader's text for the last failed LoadLibraryFrom on this thread.
std::string LastLoadErrorText();

}  // namespace kst
