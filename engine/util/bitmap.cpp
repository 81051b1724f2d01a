#include "kestrune/bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kst {

void TBitmap::SetSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  width_ = width;
  height_ = height;
  stride_ = (width * 3 + 3) & ~3;
  pixels_.assign(static_cast<std::size_t>(stride_) * height, 0);
}

namespace {
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Where the picture goes: a link is followed, so the picture replaces what
// it points at rather than the link itself.
std::string FinalName(const std::string& fileName) {
  struct stat st{};
  if (lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fileName;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(fileName.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : fileName;
}

// A new file beside Target, made with the mode a new file gets (the umask
// applies): its descriptor and Name, or -1 with errno set.
int CreateBeside(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The header, then the rows bottom-up; false with errno set.
bool WriteAll(std::FILE* f, const std::uint8_t* header, std::size_t headerSize, const TBitmap& bitmap) {
  if (std::fwrite(header, 1, headerSize, f) != headerSize) return false;
  const auto stride = static_cast<std::size_t>(bitmap.Stride());
  for (int row = bitmap.Height() - 1; row >= 0; --row)
    if (std::fwrite(bitmap.ScanLine(row), 1, stride, f) != stride) return false;
  return std::fflush(f) == 0;
}
}  // namespace

bool TBitmap::SaveToBMP(const std::string& fileName) const {
  if (Empty()) {
    errno = EINVAL;
    return false;
  }
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride_) * height_;
  std::uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + imageSize);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<std::uint32_t>(width_));
  Put32(header + 22, static_cast<std::uint32_t>(height_));  // positive: rows bottom-up
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 34, imageSize);
  Put32(header + 38, 2835);  // 72 dpi
  Put32(header + 42, 2835);
  const std::string target = FinalName(fileName);
  // A device or a pipe is written as it is: nothing to replace there.
  struct stat st{};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(target.c_str(), "wb"));
    if (!f || !WriteAll(f.get(), header, sizeof header, *this)) return false;
    return std::fclose(f.release()) == 0;
  }
  // The picture is written beside its name and renamed into place once
  // whole: a write that fails (the disk full, the folder gone) leaves no
  // partial picture, and an older file of that name stays as it was.
  std::string part;
  const int fd = CreateBeside(target, part);
  if (fd < 0) return false;
  std::unique_ptr<std::FILE, FileCloser> f(fdopen(fd, "wb"));
  if (!f) close(fd);
  bool written = f && WriteAll(f.get(), header, sizeof header, *this) && fsync(fileno(f.get())) == 0;
  int error = errno;
  if (f && std::fclose(f.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && std::rename(part.c_str(), target.c_str()) == 0) return true;
  if (written) error = errno;
  unlink(part.c_str());
  errno = error;
  return false;
}

}  // namespace kst
