// kestrune-cli info [--library-dir DIR] [--crlf] FILE: prints the media
// information report of FILE ("-": standard input), opened exactly as the
// player opens it, and after it the file's chapters when it has some:
//   Chapters: <count>
//   Chapter <n>: <start> - <end>[ <title>]   (n from 1, times from the file's start)
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/input_name.h"
#include "engine/binding/loader.h"
#include "engine/playback/media_input.h"
#include "engine/probe/av_probe.h"
#include "engine/probe/chapter_list.h"
#include "engine/util/text_helpers.h"

namespace {

constexpr const char* kInfoUsage =
    "usage: kestrune-cli info [--library-dir DIR] [--crlf] FILE\n"
    "  --library-dir DIR  load the media libraries from DIR (default: the system's search)\n"
    "  --crlf             keep the report's \"\\r\\n\" line ends\n"
    "FILE '-' is standard input (as pipe:0).\n";

struct TInfoArgs {
  std::string LibraryDir;
  bool KeepCrLf = false;
  std::string FileName;
};

// Nothing when the report is to be made; otherwise the exit code to end with.
std::optional<int> ParseArgs(int argc, char** argv, TInfoArgs& args) {
  bool haveFile = false, optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      std::fputs(kInfoUsage, stdout);
      return 0;
    } else if (!optionsEnded && arg == "--crlf") {
      args.KeepCrLf = true;
    } else if (!optionsEnded && arg == "--library-dir") {
      if (++i >= argc) {
        std::fputs("info: --library-dir needs a folder\n", stderr);
        return 2;
      }
      args.LibraryDir = argv[i];
    } else if (!optionsEnded && arg.rfind("--library-dir=", 0) == 0) {
      args.LibraryDir = arg.substr(std::string("--library-dir=").size());
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {  // "-" alone is a file
      std::fprintf(stderr, "info: unknown option '%s'\n%s", arg.c_str(), kInfoUsage);
      return 2;
    } else if (!haveFile) {
      args.FileName = arg;
      haveFile = true;
    } else {
      std::fprintf(stderr, "info: one file only ('%s' is extra)\n%s", arg.c_str(), kInfoUsage);
      return 2;
    }
  }
  if (!haveFile) {
    std::fputs(kInfoUsage, stderr);
    return 2;
  }
  return std::nullopt;
}

// A terminal wants "\n"; the report and the open errors are written with "\r\n".
std::string LineEnds(const std::string& text, bool keepCrLf) {
  if (keepCrLf) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The chapter lines, with the report's "\r\n" line ends; empty without chapters.
std::string ChapterLines(const AVFormatContext& input) {
  // Counted from the start as the player's positions are.
  const std::int64_t startUs = input.start_time != AV_NOPTS_VALUE ? input.start_time : 0;
  const std::vector<kst::TChapter> chapters = kst::ReadChapters(input, startUs);
  if (chapters.empty()) return {};
  std::string text = "Chapters: " + std::to_string(chapters.size()) + "\r\n";
  for (const kst::TChapter& c : chapters) {
    text += "Chapter " + std::to_string(c.Index + 1) + ": " + kst::TimeToText(c.StartUs) + " - " +
            kst::TimeToText(c.EndUs) + (c.Title.empty() ? "" : " " + c.Title) + "\r\n";
  }
  return text;
}

int Report(const TInfoArgs& args) {
  kst::FFLoader.SetLibraryPath(args.LibraryDir);
  if (!kst::FFLoader.Load(kst::RequiredLibraries)) {
    std::fprintf(stderr, "%s\n", kst::FFLoader.LastErrMsg().c_str());
    return 1;
  }
  kst::AVInputContextPtr input;
  const std::string name = MediaInputName(args.FileName);
  const int err = kst::OpenMediaInput(name, kst::TInputOptions{}, AVIOInterruptCB{nullptr, nullptr}, input);
  if (err < 0) {
    std::fprintf(stderr, "%s\n", LineEnds(kst::OpenErrorText(name, err), args.KeepCrLf).c_str());
    return 1;
  }
  if (ff::avformat_find_stream_info(input.get(), nullptr) < 0) {
    std::fprintf(stderr, "%s: could not find codec parameters\n", name.c_str());
    return 1;
  }
  kst::TAVProbe probe;
  probe.Attach(input.get());
  const std::string text = LineEnds(probe.GetInfoText() + ChapterLines(*input), args.KeepCrLf);
  probe.Attach(nullptr);  // the probe only borrowed the input; it is closed below
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  TInfoArgs args;
  if (const std::optional<int> code = ParseArgs(argc, argv, args)) return *code;
  try {
    return Report(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
