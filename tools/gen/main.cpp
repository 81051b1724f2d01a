// kestrune-gen: writes the project's test media from the recipes in fixtures.h.
//
//   kestrune-gen OUTDIR [NAME...]   write the named fixtures (default: the default set)
//   kestrune-gen --list             name and recipe of every fixture
//
// A fixture already present in OUTDIR is kept: the folder is a cache. It is
// made again only when a different generator build (or FFmpeg) made it, which
// OUTDIR/.kestrune-gen-stamps records, so a changed recipe never leaves stale
// media behind. Each fixture is written under a temporary name and renamed
// when complete, so a crash or a concurrent run never leaves a half-written
// file under the real name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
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

constexpr const char* kStampFile = ".kestrune-gen-stamps";

// Identifies what this generator writes: its own executable (recipes and code)
// and the FFmpeg libraries it runs on.
std::string Fingerprint() {
  std::ifstream exe("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
  bytes += std::to_string(avcodec_version()) + "/" + std::to_string(avformat_version()) + "/" +
           std::to_string(avutil_version()) + "/" + std::to_string(swscale_version());
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Fixture name -> fingerprint of the generator that wrote it.
using Stamps = std::map<std::string, std::string>;

Stamps LoadStamps(const fs::path& outdir) {
  Stamps stamps;
  std::ifstream in(outdir / kStampFile);
  std::string print, name;
  while (in >> print >> name) stamps[name] = print;
  return stamps;
}

void SaveStamps(const fs::path& outdir, const Stamps& stamps) {
  const fs::path part = outdir / (std::string(kStampFile) + ".part-" + std::to_string(getpid()));
  {
    std::ofstream out(part);
    for (const auto& [name, print] : stamps) out << print << ' ' << name << '\n';
  }
  std::error_code err;
  fs::rename(part, outdir / kStampFile, err);
  if (err) std::fprintf(stderr, "kestrune-gen: cannot record %s: %s\n", kStampFile, err.message().c_str());
}

// Writes F into OUTDIR unless this generator already did; false on failure.
bool Make(const gen::Fixture& f, const fs::path& outdir, const std::string& print, Stamps& stamps) {
  // An image sequence is cached and renamed as its folder.
  const fs::path top = *fs::path(f.name).begin();
  const fs::path target = outdir / top;
  const std::string name(f.name);
  const auto stamp = stamps.find(name);
  if (fs::exists(target) && stamp != stamps.end() && stamp->second == print) return true;
  const fs::path part = outdir / ("." + top.string() + ".part-" + std::to_string(getpid()));
  try {
    fs::remove_all(part);
    gen::WriteFixture(f, part);
    // rename() replaces a file but not a folder that holds files.
    if (fs::is_directory(target)) fs::remove_all(target);
    fs::rename(part, target);
    gen::WriteSideFiles(f, target);
    stamps[name] = print;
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
  const std::string print = Fingerprint();
  Stamps stamps = LoadStamps(outdir);
  const Stamps before = stamps;
  bool ok = true;
  for (const gen::Fixture* f : wanted) ok &= Make(*f, outdir, print, stamps);
  if (stamps != before) SaveStamps(outdir, stamps);
  return ok ? 0 : 1;
}
