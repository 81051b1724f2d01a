// The long run: a 20-minute clip of small pictures played through, headless,
// while this thread serves the hand-overs as a host's event loop would. Once
// a minute it samples the resident memory and the statistics, so what grows
// or drifts over a long playback shows minute by minute: the memory after
// the first minute (when every buffer and pool has been made) must stay put,
// and the pictures' mean distance to the sound must not move.
//
//   kestrune-bench --long [--media DIR]   makes the clip (the generator keeps it) and plays it in a child
//   kestrune-bench --long-play FILE       (child) prints "minute: …" lines, then "result: …"
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "kestrune/kestrune.h"

namespace kst::bench {

namespace {

using namespace std::chrono_literals;

constexpr double kMinute = 60;  // s of wall time between samples
// What a long playback may do: no memory growth beyond this after the first
// minute, no change of the pictures' mean distance to the sound beyond this.
constexpr double kGrowthGoalMb = 2;
constexpr double kDriftGoalMs = 2;

// Resident memory now (VmRSS), MiB; the peak would hide memory given back.
double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  return -1;
}

struct TSample {
  double Rss = 0;  // MiB
  TStatistics Stats;
};

// The pictures' signed mean distance to the sound (ms, > 0 ahead) over the
// pictures shown between two samples; NaN when none was.
double SignedMeanBetween(const TStatistics& from, const TStatistics& to) {
  const auto count = static_cast<double>(to.AvCount) - static_cast<double>(from.AvCount);
  if (count <= 0) return std::nan("");
  return (to.AvSignedMeanMs * static_cast<double>(to.AvCount) -
          from.AvSignedMeanMs * static_cast<double>(from.AvCount)) / count;
}

}  // namespace

int RunLongPlayer(const std::string& file) {
  // As the short runs: no window, and the engine's silent output in place of
  // a device, its buffers falling due on the wall clock as a card's do.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "none", 1);
  TFFPlayer player;
  std::atomic<bool> ended{false};
  std::atomic<std::int64_t> duration{0};
  std::atomic<std::int64_t> position{-1};
  player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int w, int h, int& sw, int& sh) {
    duration = d;
    sw = w;
    sh = h;
  };
  player.OnState = [&](TCustomPlayer*, TPlayState s) {
    if (s == psEnd) ended = true;
  };
  player.OnPosition = [&](TCustomPlayer*, std::int64_t pts) { position = pts; };
  if (!player.LoadLibraries("") || !player.Open(file, 0)) {
    std::fprintf(stderr, "long run: %s\n", player.LastError().c_str());
    return 1;
  }
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  // The end may be reported before the first packet is queued; the real one
  // comes with the position at the duration.
  const auto over = [&] { return ended.load() && duration.load() > 0 && position.load() >= duration.load(); };
  std::vector<TSample> samples{{ResidentMb(), player.GetStatistics()}};
  const double limit = wall0 + 2 * 3600;  // a hang ends the run, whatever the clip
  double next = wall0 + kMinute;
  while (!over() && WallSeconds() < limit) {
    ServeMainThreadFor(50ms);
    if (WallSeconds() < next) continue;
    next += kMinute;
    samples.push_back({ResidentMb(), player.GetStatistics()});
    const TSample& s = samples.back();
    const TSample& before = samples[samples.size() - 2];
    std::printf("minute: %zu rss_mb=%.2f av_signed_mean_ms=%.3f shown=%llu late=%llu dropped=%llu underruns=%llu\n",
                samples.size() - 1, s.Rss, SignedMeanBetween(before.Stats, s.Stats),
                static_cast<unsigned long long>(s.Stats.PicturesShown - before.Stats.PicturesShown),
                static_cast<unsigned long long>(s.Stats.PicturesLate - before.Stats.PicturesLate),
                static_cast<unsigned long long>(s.Stats.PicturesDropped - before.Stats.PicturesDropped),
                static_cast<unsigned long long>(s.Stats.Underruns - before.Stats.Underruns));
    std::fflush(stdout);
  }
  const double wall = WallSeconds() - wall0;
  const double cpu = ProcessCpuSeconds() - cpu0;
  const TStatistics end = player.GetStatistics();
  player.Stop();

  // Growth: the largest resident size after the first minute against the
  // size at its end. Drift: the last whole minute against the first.
  const std::size_t minutes = samples.size() - 1;
  double growth = -1, drift = std::nan(""), first = std::nan(""), last = std::nan("");
  if (minutes >= 2) {
    growth = 0;
    for (std::size_t i = 2; i <= minutes; ++i) growth = std::max(growth, samples[i].Rss - samples[1].Rss);
    first = SignedMeanBetween(samples[0].Stats, samples[1].Stats);
    last = SignedMeanBetween(samples[minutes - 1].Stats, samples[minutes].Stats);
    drift = last - first;
  }
  PrintResult({{"ended", over() ? 1 : 0},
               {"media_s", static_cast<double>(duration.load()) / 1e6},
               {"wall_s", wall},
               {"cpu_s", cpu},
               {"minutes", static_cast<double>(minutes)},
               {"rss_first_minute_mb", minutes >= 1 ? samples[1].Rss : -1},
               {"rss_last_mb", samples.back().Rss},
               {"rss_growth_mb", growth},
               {"av_first_minute_ms", first},
               {"av_last_minute_ms", last},
               {"av_drift_ms", drift},
               {"av_p95_ms", end.AvP95Ms},
               {"av_max_ms", end.AvMaxMs},
               {"shown", static_cast<double>(end.PicturesShown)},
               {"late", static_cast<double>(end.PicturesLate)},
               {"dropped", static_cast<double>(end.PicturesDropped)},
               {"underruns", static_cast<double>(end.Underruns)}});
  return over() ? 0 : 1;
}

int RunLong(const std::string& self, const std::string& mediaDir) {
  const std::string dir = self.substr(0, self.rfind('/'));
  const std::string clip = mediaDir + "/bench_long.mp4";
  std::printf("making %s (kept once made)\n", clip.c_str());
  std::fflush(stdout);
  const std::string make = Quoted(dir + "/kestrune-gen") + " " + Quoted(mediaDir) + " bench_long.mp4 >/dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "bench: the generator failed: %s\n", make.c_str());
    return 1;
  }
  std::printf("playing it through (20 min); a line each minute\n");
  std::fflush(stdout);
  // The child's minutes are passed on as they come.
  FILE* pipe = popen((Quoted(self) + " --long-play " + Quoted(clip)).c_str(), "r");
  if (!pipe) return 1;
  std::string output;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    output += line;
    if (std::string(line).rfind("minute:", 0) == 0) {
      std::fputs(line, stdout);
      std::fflush(stdout);
    }
  }
  pclose(pipe);
  const auto r = ParseResult(output);
  const auto get = [&](const char* key) {
    const auto it = r.find(key);
    return it == r.end() ? std::nan("") : it->second;
  };
  if (get("ended") != 1) {
    std::fprintf(stderr, "bench: the long run did not play to its end\n");
    return 1;
  }
  const double growth = get("rss_growth_mb");
  const double drift = get("av_drift_ms");
  const bool held = growth >= 0 && growth <= kGrowthGoalMb && std::fabs(drift) <= kDriftGoalMs;
  std::printf("long run: %.0f s of media in %.0f s, %.1f CPU s; memory %.2f MiB after the first minute, "
              "%+.2f MiB growth after it (goal <= %.0f); A/V %+.3f ms in the first minute, %+.3f in the last, "
              "drift %+.3f ms (goal <= %.0f); %.0f pictures shown, %.0f late, %.0f dropped, %.0f underruns: %s\n",
              get("media_s"), get("wall_s"), get("cpu_s"), get("rss_first_minute_mb"), growth, kGrowthGoalMb,
              get("av_first_minute_ms"), get("av_last_minute_ms"), drift, kDriftGoalMs, get("shown"), get("late"),
              get("dropped"), get("underruns"), held ? "goals held" : "GOALS MISSED");
  std::printf("bench: long media_s=%.1f minutes=%.0f rss_first_minute_mb=%.2f rss_growth_mb=%.3f "
              "av_first_minute_ms=%.3f av_last_minute_ms=%.3f av_drift_ms=%.3f av_p95_ms=%.1f av_max_ms=%.1f "
              "shown=%.0f late=%.0f dropped=%.0f underruns=%.0f\n",
              get("media_s"), get("minutes"), get("rss_first_minute_mb"), growth, get("av_first_minute_ms"),
              get("av_last_minute_ms"), drift, get("av_p95_ms"), get("av_max_ms"), get("shown"), get("late"),
              get("dropped"), get("underruns"));
  return held ? 0 : 1;
}

}  // namespace kst::bench
