#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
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

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kst::test
