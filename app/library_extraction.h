// Writing the embedded libraries into the library folder at start-up.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/embedded_libraries.h"

namespace kst {

// The folder cannot be made or a file cannot be written; the message says which.
class EExtractionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file names every open needs in the library folder, in the loader's
// table order, then SDL's.
std::vector<std::string> LibraryFileNames();

// Creates Folder (and its parents) and writes every library of Names that is
// missing there, or differs from the one in Files (another build's), from
// Files. A file that matches is never touched. Each file is written under a
// temporary name and renamed, so no half-written library is ever seen under
// its own name. Returns the names written; throws EExtractionError on the
// first failure.
std::vector<std::string> ExtractLibraries(const std::string& folder, const std::vector<std::string>& names,
                                          const std::vector<TEmbeddedFile>& files);

}  // namespace kst
