// Inputs that once broke a fuzz target, kept under tests/regression/<target>/
// and replayed through the same case as the fuzzer runs. A case aborts on a
// broken promise; the sanitizer builds also catch memory errors and
// undefined behaviour in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/playback/subtitle_blend.h"
#include "fuzz/fuzz_cases.h"
#include "support/test_support.h"

using namespace kst;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Cases(const std::string& target) {
  std::vector<fs::path> out;
  const fs::path dir = fs::path(KESTRUNE_REGRESSION_DIR) / target;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, KeptInputsReplayCleanly) {
  test::LoadSystemLibraries();
  const struct {
    const char* Target;
    void (*Run)(const std::uint8_t*, std::size_t);
  } targets[] = {
      {"open_decode_fuzzer", fuzz::OpenDecodeCase},
      {"subtitle_blend_fuzzer", fuzz::SubtitleBlendCase},
  };
  std::size_t replayed = 0;
  for (const auto& t : targets) {
    for (const fs::path& file : Cases(t.Target)) {
      SCOPED_TRACE(file.string());
      const std::vector<std::uint8_t> bytes = ReadAll(file);
      t.Run(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no regression inputs found under " << KESTRUNE_REGRESSION_DIR;
}

// What the first kept input showed: a rectangle without a palette read its
// entries through a null pointer. Its entries are transparent instead.
TEST(FuzzRegression, ARectangleWithoutAPaletteChangesNothing) {
  std::vector<std::uint8_t> index(8 * 4, 1);
  AVSubtitleRect rect{};
  rect.x = 2;
  rect.y = 1;
  rect.w = 8;
  rect.h = 4;
  rect.nb_colors = 4;
  rect.linesize[0] = 8;
  rect.data[0] = index.data();
  std::vector<std::uint8_t> y(16 * 8, 50), u(8 * 4, 60), v(8 * 4, 70);
  TPictureView picture;
  picture.Data[0] = y.data();
  picture.Data[1] = u.data();
  picture.Data[2] = v.data();
  picture.Linesize[0] = 16;
  picture.Linesize[1] = picture.Linesize[2] = 8;
  BlendSubtitleRect(picture, rect, 16, 8);
  EXPECT_EQ(y, std::vector<std::uint8_t>(16 * 8, 50));
  EXPECT_EQ(u, std::vector<std::uint8_t>(8 * 4, 60));
  EXPECT_EQ(v, std::vector<std::uint8_t>(8 * 4, 70));
}

}  // namespace
