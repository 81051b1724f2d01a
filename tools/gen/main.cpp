// kestrune-gen: writes the project's test media from the recipes in fixtures.h.
//
//   kestrune-gen OUTDIR [NAME...]   write the named fixtures (default: the default set)
//   kestrune-gen --list             name and recipe of every fixture
//
// A fixture already present in OUTDIR is kept: the folder is a cache. Each one
// is written under a temporary name and renamed when complete, so a crash or a
// concurrent run never leaves a half-written file behind under the real name.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/gen/fixtures.h"
#include "tools/gen/writer.h"

namespace fs = std::filesystem;
namespace gen = kestrune::gen;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kestrune-gen OUTDIR [NAME...]\n"
               "       kestrune-gen --list\n");
  return 2;
}

void List() {
  for (const gen::Fixture& f : gen::kFixtures) {
    std::printf("%-22.*s %.*s%s\n", static_cast<int>(f.name.size()), f.name.data(),
                static_cast<int>(f.description.size()), f.description.data(),
                f.in_default_set ? "" : " [only by name]");
  }
}

// Writes F into OUTDIR unless it is there; false on failure.
bool Make(const gen::Fixture& f, const fs::path& outdir) {
  // An image sequence is cached and renamed as its folder.
  const fs::path top = *fs::path(f.name).begin();
  const fs::path target = outdir / top;
  if (fs::exists(target)) return true;
  const fs::path part = outdir / ("." + top.string() + ".part-" + std::to_string(getpid()));
  try {
    fs::remove_all(part);
    gen::WriteFixture(f, part);
    fs::rename(part, target);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove_all(part, ignored);
    std::fprintf(stderr, "kestrune-gen: %.*s: %s\n", static_cast<int>(f.name.size()), f.name.data(), e.what());
    return false;
  }
  std::printf("%s\n", (outdir / f.name).c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    List();
    return 0;
  }
  if (args.empty() || args[0].starts_with("-")) return Usage();

  std::vector<const gen::Fixture*> wanted;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const gen::Fixture* f = gen::Find(args[i]);
    if (!f) {
      std::fprintf(stderr, "kestrune-gen: no fixture named '%.*s' (see kestrune-gen --list)\n",
                   static_cast<int>(args[i].size()), args[i].data());
      return 2;
    }
    wanted.push_back(f);
  }
  if (wanted.empty()) {
    for (const gen::Fixture& f : gen::kFixtures) {
      if (f.in_default_set) wanted.push_back(&f);
    }
  }

  const fs::path outdir(args[0]);
  std::error_code err;
  fs::create_directories(outdir, err);
  if (err) {
    std::fprintf(stderr, "kestrune-gen: cannot create %s: %s\n", outdir.c_str(), err.message().c_str());
    return 1;
  }
  // Encoders chat at info level; only real problems are worth showing.
  av_log_set_level(AV_LOG_ERROR);
  bool ok = true;
  for (const gen::Fixture* f : wanted) ok &= Make(*f, outdir);
  return ok ? 0 : 1;
}
