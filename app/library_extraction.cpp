#include "app/library_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/binding/ass_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"

namespace kst {

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Writes Bytes to Path through a temporary file in the same folder and a
// rename: readers see no file or the whole file, never a part of it.
void WriteAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EExtractionError("Cannot create " + temp + ": " + ErrnoText(errno));
  const auto fail = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw EExtractionError(what + " " + path.string() + ": " + ErrnoText(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Libraries are shared with other users of the folder like any library file.
  if (::fchmod(fd, 0644) != 0) fail("Cannot set the mode of", errno);
  if (::fsync(fd) != 0) fail("Cannot write", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw EExtractionError("Cannot write " + path.string() + ": " + ErrnoText(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw EExtractionError("Cannot write " + path.string() + ": " + ErrnoText(error));
  }
}

// True when the file at Path holds exactly Bytes. What the program carries
// is compared with what is there, so a library from another build (an
// upgrade, a file someone replaced) is written anew, and one that matches is
// left untouched. The files are read anyway when the libraries load.
bool HoldsExactly(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != bytes.size() || ec)
    return false;
  std::ifstream in(path, std::ios::binary);
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> chunk(kChunk);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = std::min(kChunk, bytes.size() - done);
    if (!in.read(chunk.data(), static_cast<std::streamsize>(n))) return false;
    if (std::memcmp(chunk.data(), bytes.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

std::vector<std::string> LibraryFileNames() {
  std::vector<std::string> names;
  for (int row = 0; row < kLibraryCount; ++row) names.push_back(FFLoader.LibraryFileName(row));
  names.emplace_back(kSDLFileName);
  names.emplace_back(kAssFileName);
  return names;
}

std::vector<std::string> ExtractLibraries(const std::string& folder, const std::vector<std::string>& names,
                                          const std::vector<TEmbeddedFile>& files) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw EExtractionError("Cannot create " + folder + ": " + ec.message());

  std::vector<std::string> written;
  for (const std::string& name : names) {
    const fs::path path = fs::path(folder) / name;
    const auto file = std::find_if(files.begin(), files.end(), [&](const TEmbeddedFile& f) { return f.Name == name; });
    if (file == files.end()) throw EExtractionError("The program carries no " + name);
    if (HoldsExactly(path, file->Bytes)) continue;
    WriteAtomically(path, file->Bytes);
    written.push_back(name);
  }
  return written;
}

}  // namespace kst
