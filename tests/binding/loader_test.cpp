// Library loader and entry binding. Loader state is process-wide and
// libraries stay loaded, so each scenario runs in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/loader.h"
#include "engine/binding/myutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/binding/swscale_stubs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kst;

namespace {

const char* kSystemLibDir = "/usr/lib/x86_64-linux-gnu";

// Copies the system's copies of the given rows (and SDL) into a fresh folder.
std::string FolderWith(std::initializer_list<int> rows, bool withSDL = true) {
  std::string dir = test::MakeTempDir("libs");
  for (int row : rows) {
    std::string name = FFLoader.LibraryFileName(row);
    fs::copy_file(fs::canonical(fs::path(kSystemLibDir) / name), fs::path(dir) / name);
  }
  if (withSDL) fs::copy_file(fs::canonical(fs::path(kSystemLibDir) / kSDLFileName), fs::path(dir) / kSDLFileName);
  return dir;
}

// Every mapped file of the process whose name starts with one of the media
// libraries' names, by base name: a second path for one base name would be a
// second copy of that library.
std::map<std::string, std::set<std::string>> MappedMediaLibraries() {
  std::map<std::string, std::set<std::string>> mapped;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    std::string base = fs::path(path).filename().string();
    for (const char* prefix : {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample", "libSDL2"})
      if (base.rfind(prefix, 0) == 0) mapped[prefix].insert(fs::path(path).parent_path().string());
  }
  return mapped;
}

// Child-process check: prints what failed and exits non-zero.
struct Checks {
  std::ostringstream failures;
  void That(bool ok, const std::string& what) {
    if (!ok) failures << "failed: " << what << "\n";
  }
  [[noreturn]] void Done() {
    std::cerr << failures.str();
    std::exit(failures.str().empty() ? 0 : 1);
  }
};

bool AllEntriesNull() {
  return ff::avcodec_open2 == nullptr && ff::av_read_frame == nullptr && ff::av_malloc == nullptr &&
         ff::sws_scale == nullptr && ff::swr_convert == nullptr && ff::avcodec_version == nullptr;
}

}  // namespace

TEST(LibraryFileName, BuildsLinuxSonamesFromTheHeaders) {
  const std::pair<int, std::string> rows[] = {
      {libAVCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
      {libAVFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
      {libAVUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
      {libSwScale, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
      {libSwResample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
      {libAVFilter, "libavfilter.so.8"},
      {libAVDevice, "libavdevice.so.59"},
      {libMyUtil, "libmyutil.so"},  // no version part
  };
  for (const auto& [row, name] : rows) EXPECT_EQ(FFLoader.LibraryFileName(row), name) << row;
}

TEST(Loader, EmptySetIsAProgrammingError) {
  EXPECT_THROW(FFLoader.Load(0), EAssertionFailed);
  EXPECT_THROW(FFLoader.Loaded(0), EAssertionFailed);
  EXPECT_THROW(FFLoader.Unload(0), EAssertionFailed);
}

using LoaderDeathTest = ::testing::Test;

TEST_F(LoaderDeathTest, FolderWithTheLibrariesLoadsEachOnceAndKeepsTheDirectory) {
  std::string dir = FolderWith({libAVCodec, libAVFormat, libAVUtil, libSwScale, libSwResample});
  EXPECT_EXIT(
      {
        Checks c;
        const fs::path before = fs::current_path();
        FFLoader.SetLibraryPath(dir);
        c.That(FFLoader.Load(RequiredLibraries), "Load: " + FFLoader.LastErrMsg());
        c.That(FFLoader.Loaded(RequiredLibraries), "Loaded after Load");
        c.That(LoadSDL(dir), "LoadSDL: " + SDLLastError());
        c.That(SDLLoaded(), "SDLLoaded");
        c.That(fs::current_path() == before, "current directory unchanged");
        c.That(ff::avcodec_send_packet && ff::avformat_open_input && ff::av_frame_alloc && ff::sws_scale &&
                   ff::swr_convert && sdl::SDL_Init,
               "entries bound");
        c.That(ff::avcodec_version() >> 16 == LIBAVCODEC_VERSION_MAJOR, "bound avcodec answers");
        for (const auto& [lib, dirs] : MappedMediaLibraries()) {
          c.That(dirs.size() == 1, lib + " mapped from more than one folder");
          c.That(dirs.size() == 1 && fs::equivalent(*dirs.begin(), dir), lib + " mapped from the folder");
        }
        // A second Load finds every row bound and loads nothing, even with the
        // files gone from the folder.
        auto bound = ff::avcodec_send_packet;
        fs::remove_all(dir);
        c.That(FFLoader.Load(RequiredLibraries), "second Load");
        c.That(ff::avcodec_send_packet == bound, "second Load keeps the entries");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

TEST_F(LoaderDeathTest, MissingLibraryUnloadsTheWholeSetAndNamesFolderAndFile) {
  std::string dir = FolderWith({libAVCodec, libAVFormat, libAVUtil, libSwResample}, false);
  EXPECT_EXIT(
      {
        Checks c;
        // A name the system search cannot find either.
        FFLoader.SetFileName(libSwScale, "libswscale-absent.so.6");
        FFLoader.SetLibraryPath(dir);
        c.That(!FFLoader.Load(RequiredLibraries), "Load fails");
        const std::string prefix = "Load library " + dir + "/libswscale-absent.so.6 error: ";
        c.That(FFLoader.LastErrMsg().rfind(prefix, 0) == 0, "message: " + FFLoader.LastErrMsg());
        c.That(FFLoader.LastErrMsg().size() > prefix.size(), "message carries the system text");
        for (int row : {libAVCodec, libAVFormat, libAVUtil, libSwScale, libSwResample})
          c.That(!FFLoader.LibraryLoaded(row), "row unloaded: " + std::to_string(row));
        c.That(AllEntriesNull(), "entries null");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

TEST_F(LoaderDeathTest, LibraryLackingAnEntryFailsWithTheEntryAndFileNamed) {
  std::string dir = FolderWith({libAVCodec, libAVFormat, libAVUtil, libSwResample}, false);
  fs::copy_file(std::string(KESTRUNE_LIB_DIR) + "/libfake_swscale.so", fs::path(dir) / FFLoader.LibraryFileName(libSwScale));
  EXPECT_EXIT(
      {
        Checks c;
        FFLoader.SetLibraryPath(dir);
        c.That(!FFLoader.Load(RequiredLibraries), "Load fails");
        const std::string prefix = "Load function sws_scale@" + FFLoader.LibraryFileName(libSwScale) + " error: ";
        c.That(FFLoader.LastErrMsg().rfind(prefix, 0) == 0, "message: " + FFLoader.LastErrMsg());
        c.That(FFLoader.LastErrMsg().find("undefined symbol") != std::string::npos, "system text kept");
        c.That(!FFLoader.LibraryLoaded(libSwScale), "swscale unloaded");
        // Resolved before the missing one, and null again.
        c.That(ff::sws_getCachedContext == nullptr && ff::swscale_version == nullptr, "partial binding undone");
        c.That(AllEntriesNull(), "whole set unbound");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

TEST_F(LoaderDeathTest, SdlThatCannotBeLoadedOrBoundIsReportedAndLeftUnbound) {
  // A file that is no library, then a library that lacks an entry.
  const std::string broken = test::MakeTempDir("sdl_broken");
  std::ofstream(fs::path(broken) / kSDLFileName) << "not a library";
  const std::string partial = test::MakeTempDir("sdl_partial");
  fs::copy_file(std::string(KESTRUNE_LIB_DIR) + "/libfake_sdl.so", fs::path(partial) / kSDLFileName);
  EXPECT_EXIT(
      {
        Checks c;
        c.That(!LoadSDL(broken), "LoadSDL of a broken file fails");
        const std::string prefix = "Load library " + broken + "/" + kSDLFileName + " error: ";
        c.That(SDLLastError().rfind(prefix, 0) == 0 && SDLLastError().size() > prefix.size(),
               "message: " + SDLLastError());
        c.That(!SDLLoaded() && !sdl::SDL_Init, "nothing bound");

        c.That(!LoadSDL(partial), "LoadSDL of a library lacking an entry fails");
        const std::string entry = std::string("Load function SDL_Quit@") + kSDLFileName + " error: ";
        c.That(SDLLastError().rfind(entry, 0) == 0, "message: " + SDLLastError());
        c.That(SDLLastError().find("undefined symbol") != std::string::npos, "system text kept");
        // Resolved before the missing one, and null again.
        c.That(!SDLLoaded() && !sdl::SDL_Init && !sdl::SDL_InitSubSystem, "partial binding undone");

        // The system's copy still loads afterwards.
        c.That(LoadSDL(""), "system LoadSDL: " + SDLLastError());
        c.That(SDLLoaded() && sdl::SDL_Init && sdl::SDL_Quit, "bound after all");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(broken);
  fs::remove_all(partial);
}

TEST_F(LoaderDeathTest, BareNameFallbackAndOwnShim) {
  EXPECT_EXIT(
      {
        Checks c;
        // No folder: the system's search.
        FFLoader.SetLibraryPath("");
        c.That(FFLoader.Load(RequiredLibraries), "system Load: " + FFLoader.LastErrMsg());
        c.That(LoadSDL(""), "system LoadSDL: " + SDLLastError());
        // A folder lacking a file falls back to the bare name as well.
        FFLoader.SetLibraryPath(KESTRUNE_LIB_DIR);
        c.That(FFLoader.Load(LibrarySet({libMyUtil})), "myutil from the build: " + FFLoader.LastErrMsg());
        char text[16];
        c.That(ff::my_snprintf && ff::my_snprintf(text, sizeof text, "%d-%s", 7, "x") == 3 && std::string(text) == "7-x",
               "myutil forwards to the C library");
        c.Done();
      },
      ::testing::ExitedWithCode(0), "");
}

// Every call goes through the bound entries: neither the engine nor a
// program of the product may be linked against the media libraries or SDL,
// directly or through another library.
TEST(ProductLinks, NeitherTheEngineNorItsProgramsLinkFFmpegOrSdl) {
  const std::string binaries[] = {std::string(KESTRUNE_LIB_DIR) + "/libkestrune.so",
                                  std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli",
                                  std::string(KESTRUNE_BIN_DIR) + "/kestrune"};
  for (const std::string& binary : binaries) {
    if (!fs::exists(binary)) {
      // The window is built only when Qt 6 is there.
      EXPECT_EQ(fs::path(binary).filename(), "kestrune") << binary << " is not built";
      continue;
    }
    SCOPED_TRACE(binary);
    std::string text;
    ASSERT_EQ(test::RunCommand("ldd '" + binary + "' 2>&1", text), 0) << text;
    EXPECT_NE(text.find("libc.so"), std::string::npos) << text;  // ldd did list the libraries
    for (const char* name : {"libavcodec", "libavformat", "libavutil", "libavdevice", "libavfilter", "libswscale",
                             "libswresample", "libpostproc", "libSDL2"})
      EXPECT_EQ(text.find(name), std::string::npos) << name << " is linked:\n" << text;
  }
}
