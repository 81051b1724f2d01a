/*
 * Turns the play command's arguments into a TPlayOptions in one pass from left to right, each
 * option taking its values from the arguments right after it. Text is converted by the two number
 * parsers, checked against the option's own range and only then stored. The first error prints its
 * reason and the usage and ends the pass, so the options may then be partly filled. Checks that
 * need the whole command line, such as whether a file was named, come after the pass.
 */
#include "cli/play_options.h"

#include <cstdio>
#include <cstdlib>

#include "cli/input_name.h"
#include "engine/util/track_language.h"
#include "kestrune/player.h"

namespace {

// Goes to standard output for --help and to standard error after a mistake. It is printed with
// fputs or as a %s argument, not as a format string. The ranges and defaults told here are plain
// text, so a change to a check below needs the same change here.
constexpr const char* kPlayUsage =
    "usage: kestrune-cli play [OPTIONS] FILE...\n"
    "  --headless              no window and no sound device (also when DISPLAY is unset)\n"
    "  --no-audio              open no audio stream\n"
    "  --no-video              open no video or subtitle stream\n"
    "  --no-display            no video and no waveform display\n"
    "  --volume 0..128         mixing volume (default 128)\n"
    "  --mute                  play silence\n"
    "  --stats                 print the playback statistics at the end\n"
    "  --seek SECONDS          seek there once the file is open\n"
    "  --audio-stream N        switch to the audio stream with index N\n"
    "  --subtitles             open the file with its first subtitle stream on\n"
    "  --subtitle-stream N     switch to the subtitle stream with index N (-1: none)\n"
    "  --audio-lang LIST       play the first audio stream of the first language of LIST that the\n"
    "                          file has (ISO 639 codes, comma-separated: eng,fra; en matches eng)\n"
    "  --sub-lang LIST         turn on the first subtitle stream of the first language of LIST that\n"
    "                          the file has (--audio-stream and --subtitle-stream win over these)\n"
    "  --sub-file FILE         offer the subtitle file FILE after the file's own subtitles and turn it on\n"
    "  --sub-delay MS          show subtitles MS milliseconds later (negative: earlier)\n"
    "  --speed X               play at X times the normal speed, 0.25 to 4 (the pitch kept)\n"
    "  --audio-delay MS        play the sound MS milliseconds later (negative: earlier)\n"
    "  --ab-loop A B           repeat the stretch from A to B seconds (from the file's start)\n"
    "  --quit-after SECONDS    stop after SECONDS of wall time\n"
    "  --snapshot-at SECONDS OUT.bmp\n"
    "                          write the picture on screen at SECONDS (from the file's start)\n"
    "                          as a 24-bit BMP; playback pauses briefly to take it\n"
    "  --library-dir DIR       load the media libraries from DIR (default: the system's search)\n"
    "  --status, --no-status   show (or not) one status line updated in place instead of a\n"
    "                          position line per picture (default: when standard output is a terminal)\n"
    "  --no-keys               no keys (default: keys when a terminal is there to type them)\n"
    "  --loop-list             after the last entry play the first again\n"
    "  --loop-file             play each entry again and again (the entry keys move on)\n"
    "FILE '-' is standard input (as pipe:0), in which the seek keys cannot seek.\n"
    "Several FILEs play one after the other; a playlist (.m3u, .m3u8, .pls) plays its entries\n"
    "and a folder its media files (in name order, 2 before 10). An entry that cannot be\n"
    "opened is skipped with its reason; the exit code is 0 when one played.\n"
    "Keys on a terminal:\n"
    "  Space, p     pause / continue         Left, Right  seek -5 s / +5 s\n"
    "  9, 0         volume down / up         Down, Up     seek -60 s / +60 s\n"
    "  m            mute on / off            q, Esc       quit\n"
    "  +, -         faster / slower          =, Backspace normal speed\n"
    "  ., ,         next / previous picture  k, j         sound 100 ms later / earlier\n"
    "  l            A-B loop: set A, set B, clear\n"
    "  >, <         next / previous entry of the list\n"
    "  PgDn, PgUp   next / previous chapter (also @ and !)\n"
    "Speeds: 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4 times.\n"
    "Ctrl-C (SIGINT) and SIGTERM stop playback and exit with 130 and 143; a second one exits at once.\n";

// True only when strtod used the whole text: "1.5" passes, "1.5x" stops at the x and fails. Empty
// text needs its own test because there the end pointer also stands on the final zero. value is
// written even on failure, and strtod also takes "nan" and "inf", so callers must check the range
// themselves.
bool ParseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0';
}

// Takes whole decimal numbers from -1000000 to 1000000 and leaves value alone on failure. strtol
// returns the nearest limit of long for a number too large for it, which the range test refuses,
// and the same test makes the cast to int lossless.
bool ParseInteger(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

// Looks at every name, not just the first, since standard input may stand anywhere in the list.
bool ReadsStandardInput(const TPlayOptions& options) {
  for (const std::string& name : options.FileNames)
    if (IsStandardInput(name)) return true;
  return false;
}

// Returns the exit code when the command should end now (0 after help, 2 after a mistake), or
// nullopt when playback can go on with the options.
std::optional<int> ParsePlayArgs(int argc, char** argv, TPlayOptions& options) {
  bool haveFile = false, optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of an option that takes one.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "play: %s needs a value\n%s", arg.c_str(), kPlayUsage);
        return false;
      }
      // Moves the loop's own index, so the value is not read again as an option or a file. It is
      // taken whatever it looks like, which lets negative numbers through: "--sub-delay -200"
      // gives "-200".
      out = argv[++i];
      return true;
    };
    // Returns the exit code 2, so a caller can report and leave in one statement.
    auto bad = [&](const std::string& text, const char* why = "") {
      std::fprintf(stderr, "play: bad value '%s' for %s%s\n%s", text.c_str(), arg.c_str(), why, kPlayUsage);
      return 2;
    };
    std::string text;
    // A lone "-" is a file name here, and so is an empty argument; the empty test must come before
    // arg[0] is compared. After "--" everything is a file, even a name such as "--mute".
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      // FileName keeps the first file, while FileNames gets all of them in order.
      if (!haveFile) options.FileName = arg;
      options.FileNames.push_back(arg);
      haveFile = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kPlayUsage, stdout);
      // Leaves at once, so later arguments are not checked; a mistake before --help has already
      // returned 2.
      return 0;
    } else if (arg == "--headless") {
      options.Headless = true;
    } else if (arg == "--no-audio") {
      options.NoAudio = true;
    } else if (arg == "--no-video") {
      options.NoVideo = true;
    } else if (arg == "--no-display") {
      options.NoDisplay = true;
    } else if (arg == "--mute") {
      options.Mute = true;
    } else if (arg == "--stats") {
      options.Stats = true;
    } else if (arg == "--subtitles") {
      options.Subtitles = true;
    } else if (arg == "--status" || arg == "--no-status") {
      // When both forms are given, the later one wins.
      options.StatusLine = arg == "--status";
    } else if (arg == "--no-keys") {
      options.NoKeys = true;
    } else if (arg == "--loop-list" || arg == "--loop-file") {
      (arg == "--loop-list" ? options.LoopList : options.LoopFile) = true;
    } else if (arg == "--volume") {
      int v = 0;
      if (!value(text)) return 2;
      if (!ParseInteger(text, v) || v < 0 || v > 128) return bad(text);
      options.Volume = v;
    } else if (arg == "--seek" || arg == "--quit-after") {
      double v = 0;
      if (!value(text)) return 2;
      // Written as !(v >= 0) because a NaN fails every comparison: v < 0 would let "nan" through.
      // The upper limit also refuses "inf".
      if (!ParseNumber(text, v) || !(v >= 0) || v > 1e9) return bad(text);
      (arg == "--seek" ? options.SeekSeconds : options.QuitAfterSeconds) = v;
    } else if (arg == "--audio-stream" || arg == "--subtitle-stream") {
      int v = 0;
      if (!value(text)) return 2;
      // No range beyond ParseInteger's own, so -1 passes, which the usage gives as no subtitle
      // stream.
      if (!ParseInteger(text, v)) return bad(text);
      (arg == "--audio-stream" ? options.AudioStream : options.SubtitleStream) = v;
    } else if (arg == "--audio-lang" || arg == "--sub-lang") {
      if (!value(text)) return 2;
      std::vector<std::string> list = kst::SplitLanguageList(text);
      // A value that yields no language at all is refused instead of being stored as an empty
      // choice.
      if (list.empty()) return bad(text, " (ISO 639 codes such as eng,fra)");
      (arg == "--audio-lang" ? options.AudioLanguages : options.SubtitleLanguages) = std::move(list);
    } else if (arg == "--sub-file") {
      if (!value(options.SubtitleFile)) return 2;
    } else if (arg == "--sub-delay") {
      int v = 0;
      if (!value(text)) return 2;
      if (!ParseInteger(text, v) || v < -3600000 || v > 3600000) return bad(text);
      options.SubtitleDelayMs = v;
    } else if (arg == "--speed") {
      double v = 0;
      if (!value(text)) return 2;
      // The negated range refuses NaN as well as speeds outside the player's limits.
      if (!ParseNumber(text, v) || !(v >= kst::TCustomPlayer::kMinSpeed && v <= kst::TCustomPlayer::kMaxSpeed))
        return bad(text, " (0.25 to 4)");
      options.Speed = v;
    } else if (arg == "--audio-delay") {
      int v = 0;
      if (!value(text)) return 2;
      if (!ParseInteger(text, v) || v < -3600000 || v > 3600000) return bad(text, " (milliseconds)");
      options.AudioDelayMs = v;
    } else if (arg == "--ab-loop") {
      // Takes two values, each call of value moving one argument on: "--ab-loop 10 20" gives a =
      // 10 and b = 20. Both are checked before the pair is stored, so no half-set loop is left
      // behind.
      double a = 0, b = 0;
      if (!value(text)) return 2;
      if (!ParseNumber(text, a) || !(a >= 0) || a > 1e9) return bad(text, " (seconds)");
      if (!value(text)) return 2;
      if (!ParseNumber(text, b) || !(b >= 0) || b > 1e9) return bad(text, " (seconds)");
      // Equal points are refused too, as the stretch would have no length. text holds B by now, so
      // B is the value shown in the message.
      if (!(b > a)) return bad(text, " (B must come after A)");
      options.ABLoopSeconds = {a, b};
    } else if (arg == "--snapshot-at") {
      double v = 0;
      if (!value(text)) return 2;
      if (!ParseNumber(text, v) || !(v >= 0) || v > 1e9) return bad(text);
      // The time comes first and the file second; the time is stored only once both are there.
      if (!value(options.SnapshotFile)) return 2;
      options.SnapshotSeconds = v;
    } else if (arg == "--library-dir") {
      if (!value(options.LibraryDir)) return 2;
    } else {
      std::fprintf(stderr, "play: unknown option '%s'\n%s", arg.c_str(), kPlayUsage);
      return 2;
    }
  }
  // Options alone are not enough: without a file the usage is printed and the command fails.
  if (!haveFile) {
    std::fputs(kPlayUsage, stderr);
    return 2;
  }
  // The loop goes back by seeking, which standard input cannot do.
  if (options.ABLoopSeconds && ReadsStandardInput(options)) {
    // Tested after the pass because files may follow the option, as in "--ab-loop 10 20 -". One
    // standard input among several files is enough to refuse the loop.
    std::fprintf(stderr, "play: --ab-loop needs a file to seek in, not standard input\n%s", kPlayUsage);
    return 2;
  }
  return std::nullopt;
}
