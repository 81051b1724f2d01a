#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/binding/loader.h"
#include "engine/binding/sdl_stubs.h"

namespace kst::test {

std::string Fixture(const std::string& name) { return std::string(KESTRUNE_FIXTURE_DIR) + "/" + name; }

void LoadSystemLibraries() {
  if (!FFLoader.Loaded(RequiredLibraries)) {
    FFLoader.SetLibraryPath("");
    ASSERT_TRUE(FFLoader.Load(RequiredLibraries)) << FFLoader.LastErrMsg();
  }
  ASSERT_TRUE(LoadSDL("")) << SDLLastError();
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kestrune-" + tag + "-XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

}  // namespace kst::test
