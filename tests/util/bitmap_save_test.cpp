// Writing a picture to a file (the snapshot's BMP): a write that fails tells
// why, leaves no partial file behind and keeps an older file of the name.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kestrune/bitmap.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> FolderEntries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// While it lives no file of this process may grow beyond Bytes: a write
// past it fails as on a full disk (EFBIG, the signal ignored).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*signal_)(int) = SIG_DFL;
};

TEST(BitmapSave, AFailedWriteTellsWhyAndLeavesNoPartialFile) {
  constexpr int kWidth = 320, kHeight = 240;
  constexpr std::uintmax_t kFileBytes = 54 + kWidth * 3 * kHeight;
  struct TCase {
    const char* Name;
    const char* Target;   // relative to the test's folder
    bool OlderFile;       // a file of that name exists before
    rlim_t SizeLimit;     // 0: none; else the disk is full past it
    int Error;            // 0: written
  } const cases[] = {
      {"written", "shot.bmp", false, 0, 0},
      {"written over an older file", "shot.bmp", true, 0, 0},
      {"a folder that does not exist", "missing/shot.bmp", false, 0, ENOENT},
      {"a folder that is a file", "plain/shot.bmp", false, 0, ENOTDIR},
      {"the disk fills up", "shot.bmp", false, 4096, EFBIG},
      {"the disk fills up over an older file", "shot.bmp", true, 4096, EFBIG},
  };
  kst::TBitmap picture(kWidth, kHeight);
  for (int row = 0; row < kHeight; ++row) picture.ScanLine(row)[0] = static_cast<std::uint8_t>(row);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = kst::test::MakeTempDir("bitmap-save");
    std::ofstream(folder / "plain") << "a file, not a folder";
    const fs::path target = folder / c.Target;
    const std::string older = "the older picture";
    if (c.OlderFile) std::ofstream(target) << older;
    const std::set<std::string> before = FolderEntries(folder);

    bool saved = false;
    errno = 0;
    if (c.SizeLimit > 0) {
      TFileSizeLimit full(c.SizeLimit);
      saved = picture.SaveToBMP(target.string());
    } else {
      saved = picture.SaveToBMP(target.string());
    }
    const int error = errno;

    EXPECT_EQ(saved, c.Error == 0);
    std::set<std::string> expected = before;
    if (c.Error == 0) {
      expected.insert(target.filename().string());
      EXPECT_EQ(fs::file_size(target), kFileBytes);
      EXPECT_EQ(FileBytes(target).substr(0, 2), "BM");
      // The mode of any new file: the umask decides, as it did before.
      const mode_t mask = umask(0);
      umask(mask);
      EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
    } else {
      EXPECT_EQ(error, c.Error) << std::strerror(error);
      if (c.OlderFile) {
        EXPECT_TRUE(FileBytes(target) == older) << "the older file was damaged";
      }
    }
    EXPECT_EQ(FolderEntries(folder), expected) << "a partial or stray file was left behind";
    fs::remove_all(folder);
  }
}

}  // namespace
