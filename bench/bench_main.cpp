// kestrune-bench: for each benchmark clip, the player's CPU per media second
// against the limit (the same decoding, conversion and drawing in a tight
// loop), its A/V error and late pictures, the CPU of a pause, the open and
// seek latencies and the peak memory of both. Each measurement runs in a
// child process of its own (this program in --limit or --play mode), so
// peak memory and CPU belong to one job. The machine's speed drifts by
// 10-15 % from minute to minute, so the limit runs three times around the
// player (once before, twice after) and the run with the median CPU counts.
// A file with pictures then runs the limit once more at the pictures' pace:
// how much keeping time alone costs on this machine ("paced", against the
// limit).
//
//   kestrune-bench [--quick] [--media DIR] [FILE…]   (a FILE that does not exist names a clip in DIR)
//   kestrune-bench --limit FILE [--paced]   (child) prints "result: …"
//   kestrune-bench --play FILE [--quick] [--hook] [--subtitles]   (child) prints "result: …"
//   kestrune-bench --blend           (child) prints "result: …"
//   kestrune-bench --speed FILE SPEED   (child) prints "result: …" (speed_run.cpp)
//   kestrune-bench --long [--media DIR]   a 20-minute clip played through (long_run.cpp)
//   kestrune-bench --output host [FILE…]   SDL's output against the host's own drawing (output_run.cpp)
//
// A file with subtitle streams plays once more with its first one shown:
// its row "+subs" and the difference against the run without.
// After the files: the cost of blending one subtitle line into a 720p
// picture, and playback of the first video file with an empty frame hook.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace kst::bench {
int RunLimit(const std::string& file, bool paced);
int RunPlayer(const std::string& file, bool quick, bool hook, bool subtitles);
int RunBlend();
int RunSpeed(const std::string& file, double speed);
int PrintSpeedRows(const std::string& file, const std::function<std::string(double speed)>& run);
int RunLong(const std::string& self, const std::string& mediaDir);
int RunLongPlayer(const std::string& file);
int RunOutputPlay(const std::string& file, const std::string& output);
int RunOutputRows(const std::string& self, const std::vector<std::string>& files);
}  // namespace kst::bench

namespace {

namespace fs = std::filesystem;
using kst::bench::Get;
using kst::bench::ParseResult;
using kst::bench::Quoted;
using kst::bench::RunChild;
using Result = std::map<std::string, double>;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The run with the median CPU time; empty when any run failed. Spread: the
// runs' range as a share of that median (how noisy the machine was).
Result MedianByCpu(std::vector<Result> runs, double& spreadPct) {
  spreadPct = -1;
  for (const Result& r : runs)
    if (r.empty()) return {};
  std::sort(runs.begin(), runs.end(),
            [](const Result& a, const Result& b) { return Get(a, "cpu_s") < Get(b, "cpu_s"); });
  const Result median = runs[runs.size() / 2];
  if (Get(median, "cpu_s") > 0)
    spreadPct = (Get(runs.back(), "cpu_s") - Get(runs.front(), "cpu_s")) / Get(median, "cpu_s") * 100;
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool longRun = false;
  bool outputRows = false;
  std::string mediaDir;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--limit" && i + 1 < argc)
      return kst::bench::RunLimit(argv[i + 1], i + 2 < argc && std::string(argv[i + 2]) == "--paced");
    if (arg == "--play" && i + 1 < argc) {
      bool q = false, hook = false, subtitles = false;
      for (int j = i + 2; j < argc; ++j) {
        q = q || std::string(argv[j]) == "--quick";
        hook = hook || std::string(argv[j]) == "--hook";
        subtitles = subtitles || std::string(argv[j]) == "--subtitles";
      }
      return kst::bench::RunPlayer(argv[i + 1], q, hook, subtitles);
    }
    if (arg == "--blend") return kst::bench::RunBlend();
    if (arg == "--speed" && i + 2 < argc) return kst::bench::RunSpeed(argv[i + 1], std::atof(argv[i + 2]));
    if (arg == "--long-play" && i + 1 < argc) return kst::bench::RunLongPlayer(argv[i + 1]);
    if (arg == "--output-play" && i + 2 < argc) return kst::bench::RunOutputPlay(argv[i + 1], argv[i + 2]);
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--long") {
      longRun = true;
    } else if (arg == "--output" && i + 1 < argc && std::string(argv[i + 1]) == "host") {
      outputRows = true;
      ++i;
    } else if (arg == "--media" && i + 1 < argc) {
      mediaDir = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::puts("usage: kestrune-bench [--quick] [--media DIR] [FILE...] | --long [--media DIR] | --output host [FILE...]");
      return 0;
    } else {
      files.push_back(arg);
    }
  }

  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The generator's benchmark clips (it keeps them once made): all of them,
  // or those named that are not files of their own.
  if (mediaDir.empty()) mediaDir = (self.parent_path().parent_path() / "bench-media").string();
  if (longRun) return kst::bench::RunLong(self.string(), mediaDir);
  std::vector<std::string> clips;
  if (files.empty() && outputRows) {
    clips = {"bench_720p.mp4", "bench_1080p.mp4"};
    files = clips;
  } else if (files.empty()) {
    clips = {"bench_720p.mp4", "bench_720p_long_gop.mp4", "bench_720p_ass.mkv", "bench_1080p.mp4",
             "bench_4k30.mp4", "bench_4k60.mp4",  "bench_4k60_heavy.mp4", "bench_flac.flac"};
    files = clips;
  } else {
    for (const std::string& file : files)
      if (!fs::exists(file)) clips.push_back(file);
  }
  if (!clips.empty()) {
    std::string command = Quoted((self.parent_path() / "kestrune-gen").string()) + " " + Quoted(mediaDir);
    for (const std::string& name : clips) command += " " + Quoted(name);
    command += " >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bench: the generator failed: %s\n", command.c_str());
      return 1;
    }
    for (std::string& file : files)
      if (!fs::exists(file)) file = (fs::path(mediaDir) / file).string();
  }

  std::printf("load average at start: %s (timings are noisy under load)\n", LoadAverage().c_str());
  if (outputRows) {
    const int result = kst::bench::RunOutputRows(self.string(), files);
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    return result;
  }
  std::printf("%-24s %9s %9s %6s %6s %7s %7s %5s %5s %4s %8s %8s %8s %7s %7s %5s %6s\n", "file", "limit", "play",
              "ratio", "paced", "av_p95", "av_max", "late", "drop", "und", "open_ms", "seek_ms", "pause%", "rss",
              "lim_rss", "wall", "end");
  std::vector<std::string> lines;
  int failures = 0;
  std::string hookFile;  // the first file with pictures
  double hookFilePlayPerS = 0;
  const auto row = [](const std::string& name, const Result& limit, const Result& play, double limitPerS,
                      double playPerS, double pacedRatio) {
    std::printf("%-24s %9.4f %9.4f %6.2f %6.2f %7.1f %7.1f %5.0f %5.0f %4.0f %8.1f %8.1f %8.2f %7.1f %7.1f %5.2f %6.2f\n",
                name.c_str(), limitPerS, playPerS, playPerS / limitPerS, pacedRatio, Get(play, "av_p95_ms"),
                Get(play, "av_max_ms"), Get(play, "late"), Get(play, "dropped"), Get(play, "underruns"),
                Get(play, "open_ms"), Get(play, "seek_ms"), Get(play, "paused_cpu_pct"), Get(play, "rss_mb"),
                Get(limit, "rss_mb"), Get(play, "wall_s") / Get(play, "media_s"),
                Get(play, "end_after_sound_s"));
  };
  for (const std::string& file : files) {
    const auto runLimit = [&] { return ParseResult(RunChild(Quoted(self.string()) + " --limit " + Quoted(file))); };
    std::vector<Result> limits{runLimit()};
    const Result play =
        ParseResult(RunChild(Quoted(self.string()) + " --play " + Quoted(file) + (quick ? " --quick" : "")));
    limits.push_back(runLimit());
    limits.push_back(runLimit());
    double limitSpreadPct = -1;
    const Result limit = MedianByCpu(limits, limitSpreadPct);
    if (limit.empty() || play.empty() || Get(play, "ended") != 1) {
      std::fprintf(stderr, "bench: %s: a measurement failed\n", file.c_str());
      ++failures;
      continue;
    }
    const double limitPerS = Get(limit, "cpu_s") / Get(limit, "media_s");
    const double playPerS = Get(play, "cpu_s") / Get(play, "media_s");
    const double ratio = playPerS / limitPerS;
    double pacedPerS = -1, pacedRatio = -1;
    if (Get(limit, "pictures") > 0) {
      const Result paced = ParseResult(RunChild(Quoted(self.string()) + " --limit " + Quoted(file) + " --paced"));
      if (Get(paced, "cpu_s") > 0) {
        pacedPerS = Get(paced, "cpu_s") / Get(paced, "media_s");
        pacedRatio = pacedPerS / limitPerS;
      }
    }
    const std::string name = fs::path(file).filename().string();
    row(name, limit, play, limitPerS, playPerS, pacedRatio);
    char line[1024];
    std::snprintf(line, sizeof line,
                  "bench: file=%s limit_cpu_per_s=%.4f play_cpu_per_s=%.4f ratio=%.3f av_p95_ms=%.1f "
                  "av_max_ms=%.2f late=%.0f open_ms=%.1f seek_ms=%.1f paused_cpu_pct=%.2f rss_mb=%.1f "
                  "limit_rss_mb=%.1f underruns=%.0f shown=%.0f decoded=%.0f av_signed_mean_ms=%.2f "
                  "seek_max_ms=%.1f seek_err_ms=%.1f seek_drop_pct=%.0f play_wall_s=%.2f wall_per_media=%.3f "
                  "dropped=%.0f threads=%.0f limit_spread_pct=%.1f paced_limit_cpu_per_s=%.4f paced_ratio=%.3f "
                  "end_after_sound_s=%.3f",
                  name.c_str(), limitPerS, playPerS, ratio, Get(play, "av_p95_ms"), Get(play, "av_max_ms"),
                  Get(play, "late"), Get(play, "open_ms"), Get(play, "seek_ms"), Get(play, "paused_cpu_pct"),
                  Get(play, "rss_mb"), Get(limit, "rss_mb"), Get(play, "underruns"), Get(play, "shown"),
                  Get(play, "decoded"), Get(play, "av_signed_mean_ms"), Get(play, "seek_max_ms"),
                  Get(play, "seek_err_ms"), Get(play, "seek_drop_pct"), Get(play, "wall_s"),
                  Get(play, "wall_s") / Get(play, "media_s"), Get(play, "dropped"), Get(play, "threads"),
                  limitSpreadPct, pacedPerS, pacedRatio, Get(play, "end_after_sound_s"));
    lines.push_back(line);
    if (hookFile.empty() && Get(play, "shown") > 0) {
      hookFile = file;
      hookFilePlayPerS = playPerS;
    }
    if (Get(play, "subtitle_streams") <= 0) continue;
    const Result subs = ParseResult(RunChild(Quoted(self.string()) + " --play " + Quoted(file) + " --subtitles"));
    if (subs.empty() || Get(subs, "ended") != 1 || Get(subs, "subtitle_shown") != 1) {
      std::fprintf(stderr, "bench: %s: the run with subtitles failed\n", file.c_str());
      ++failures;
      continue;
    }
    const double subsPerS = Get(subs, "cpu_s") / Get(subs, "media_s");
    const double diffPct = (subsPerS / playPerS - 1) * 100;
    row(name + "+subs", limit, subs, limitPerS, subsPerS, pacedRatio);
    std::printf("  subtitles on %s: %.4f CPU s/s (%.4f off, %+.1f %%), %.0f late and %.0f dropped of %.0f "
                "pictures (%.0f and %.0f off)\n",
                name.c_str(), subsPerS, playPerS, diffPct, Get(subs, "late"), Get(subs, "dropped"),
                Get(subs, "shown"), Get(play, "late"), Get(play, "dropped"));
    std::snprintf(line, sizeof line,
                  "bench: subtitles file=%s subs_cpu_per_s=%.4f play_cpu_per_s=%.4f cpu_diff_pct=%.1f late=%.0f "
                  "dropped=%.0f shown=%.0f off_late=%.0f off_dropped=%.0f av_p95_ms=%.1f wall_per_media=%.3f",
                  name.c_str(), subsPerS, playPerS, diffPct, Get(subs, "late"), Get(subs, "dropped"),
                  Get(subs, "shown"), Get(play, "late"), Get(play, "dropped"), Get(subs, "av_p95_ms"),
                  Get(subs, "wall_s") / Get(subs, "media_s"));
    lines.push_back(line);
  }

  // Subtitles and the hook, the costs they add to a shown picture.
  const Result blend = ParseResult(RunChild(Quoted(self.string()) + " --blend"));
  if (blend.empty()) {
    std::fprintf(stderr, "bench: the blend measurement failed\n");
    ++failures;
  } else {
    const double periodPct = Get(blend, "blend_ms") / (1000.0 / 30) * 100;
    std::printf("subtitle blend, one 1280x64 line into a 720p picture: %.3f ms, %.2f %% of a 30 fps frame period\n",
                Get(blend, "blend_ms"), periodPct);
    char line[256];
    std::snprintf(line, sizeof line, "bench: subtitle_blend_ms=%.4f frame_period_pct=%.3f", Get(blend, "blend_ms"),
                  periodPct);
    lines.push_back(line);
  }
  if (!hookFile.empty()) {
    const Result hooked = ParseResult(RunChild(Quoted(self.string()) + " --play " + Quoted(hookFile) + " --hook"));
    if (hooked.empty() || Get(hooked, "ended") != 1) {
      std::fprintf(stderr, "bench: %s: the hook run failed\n", hookFile.c_str());
      ++failures;
    } else {
      const std::string name = fs::path(hookFile).filename().string();
      const double hookPerS = Get(hooked, "cpu_s") / Get(hooked, "media_s");
      const double wallPerMedia = Get(hooked, "wall_s") / Get(hooked, "media_s");
      std::printf("empty frame hook on %s: %.4f CPU s/s (%.4f without), %.0f of %.0f pictures late, "
                  "wall/media %.3f, A/V p95 %.1f ms\n",
                  name.c_str(), hookPerS, hookFilePlayPerS, Get(hooked, "late"), Get(hooked, "shown"), wallPerMedia,
                  Get(hooked, "av_p95_ms"));
      char line[512];
      std::snprintf(line, sizeof line,
                    "bench: hook file=%s hook_cpu_per_s=%.4f play_cpu_per_s=%.4f late=%.0f shown=%.0f decoded=%.0f "
                    "wall_per_media=%.3f av_p95_ms=%.1f av_max_ms=%.1f underruns=%.0f",
                    name.c_str(), hookPerS, hookFilePlayPerS, Get(hooked, "late"), Get(hooked, "shown"),
                    Get(hooked, "decoded"), wallPerMedia, Get(hooked, "av_p95_ms"), Get(hooked, "av_max_ms"),
                    Get(hooked, "underruns"));
      lines.push_back(line);
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  // Playback speed on the 720p clip, when it is among the files.
  for (const std::string& file : files) {
    if (fs::path(file).filename() != "bench_720p.mp4") continue;
    failures += kst::bench::PrintSpeedRows(file, [&](double speed) {
      return RunChild(Quoted(self.string()) + " --speed " + Quoted(file) + " " + std::to_string(speed));
    });
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return failures == 0 ? 0 : 1;
}
