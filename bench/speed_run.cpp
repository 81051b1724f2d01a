// The player at a playback speed: the component plays the file headless from
// start to end at that speed while this thread serves its hand-overs like a
// host's event loop. The wall time per media second is taken from the first
// position report to the end, so the open does not count in it.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/bench_common.h"
#include "engine/util/main_thread.h"
#include "kestrune/kestrune.h"

namespace kst::bench {

namespace {

using namespace std::chrono_literals;

struct TSpeedHost {
  TFFPlayer Player;
  std::atomic<std::int64_t> Duration{0};
  std::atomic<std::int64_t> Position{-1};
  std::atomic<int> Ends{0};
  std::atomic<double> FirstWall{0};
  std::atomic<std::int64_t> FirstPosition{-1};
  std::atomic<double> EndWall{0};
  TSpeedHost() {
    Player.OnFileOpen = [this](TCustomPlayer*, std::int64_t duration, int w, int h, int& sw, int& sh) {
      Duration = duration;
      sw = w;
      sh = h;
    };
    Player.OnState = [this](TCustomPlayer*, TPlayState s) {
      if (s == psEnd) Ends.fetch_add(1);
      NoteEnd();
    };
    Player.OnPosition = [this](TCustomPlayer*, std::int64_t pts) {
      Position = pts;
      if (FirstPosition.load() < 0) {
        FirstWall = WallSeconds();
        FirstPosition = pts;
      }
      NoteEnd();
    };
  }
  bool Ended() const { return Ends.load() > 0 && Duration.load() > 0 && Position.load() >= Duration.load(); }
  void NoteEnd() {
    if (Ended() && EndWall.load() == 0) EndWall = WallSeconds();
  }
};

}  // namespace

int RunSpeed(const std::string& file, double speed) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // The silent output paces the sound as a sound card does (player_run.cpp).
  setenv("SDL_AUDIODRIVER", "none", 1);
  TSpeedHost host;
  if (!host.Player.LoadLibraries("")) {
    std::fprintf(stderr, "speed: %s\n", host.Player.LastError().c_str());
    return 1;
  }
  host.Player.SetSpeed(speed);
  const double cpu0 = ProcessCpuSeconds();
  if (!host.Player.Open(file, 0)) {
    std::fprintf(stderr, "speed: %s\n", host.Player.LastError().c_str());
    return 1;
  }
  const double limit = WallSeconds() + 600;
  while (!host.Ended() && WallSeconds() < limit) ServeMainThreadFor(50ms);
  const bool ended = host.Ended();
  const double cpu = ProcessCpuSeconds() - cpu0;
  host.Player.Stop();
  const TStatistics s = host.Player.GetStatistics();
  const double media = static_cast<double>(host.Duration.load()) / 1e6;
  const double played = static_cast<double>(host.Duration.load() - host.FirstPosition.load()) / 1e6;
  const double wallPerMedia =
      ended && played > 0 ? (host.EndWall.load() - host.FirstWall.load()) / played : std::nan("");
  PrintResult({{"ended", ended ? 1 : 0},
               {"speed", host.Player.Speed()},
               {"cpu_s", cpu},
               {"media_s", media},
               {"wall_per_media_s", wallPerMedia},
               {"shown", static_cast<double>(s.PicturesShown)},
               {"late", static_cast<double>(s.PicturesLate)},
               {"dropped", static_cast<double>(s.PicturesDropped)},
               {"av_signed_mean_ms", s.AvSignedMeanMs},
               {"av_p95_ms", s.AvP95Ms},
               {"av_max_ms", s.AvMaxMs},
               {"underruns", static_cast<double>(s.Underruns)}});
  return ended ? 0 : 1;
}

// The speed rows: the clip at 1x, 2x and 0.5x, each played by a child of its
// own (Run: its output); failures are counted.
int PrintSpeedRows(const std::string& file, const std::function<std::string(double speed)>& run) {
  std::printf("\nspeed on %s (goals at 2x and 0.5x: wall per media second 1/speed within 2 %%, A/V p95 <= 5 ms, "
              "max <= 20 ms, no underrun)\n",
              file.c_str());
  std::printf("%-6s %10s %6s %10s %9s %9s %6s %8s %9s\n", "speed", "wall/media", "goal", "cpu/media", "av_p95",
              "av_max", "late", "dropped", "underruns");
  int failures = 0;
  for (const double speed : {1.0, 2.0, 0.5}) {
    const auto r = ParseResult(run(speed));
    const auto get = [&r](const char* key) {
      const auto it = r.find(key);
      return it == r.end() ? -1.0 : it->second;
    };
    if (get("ended") != 1) {
      std::fprintf(stderr, "bench: %s at speed %g: the run failed\n", file.c_str(), speed);
      ++failures;
      continue;
    }
    std::printf("%-6g %10.3f %6.3f %10.4f %9.1f %9.2f %6.0f %8.0f %9.0f\n", speed, get("wall_per_media_s"),
                1.0 / speed, get("cpu_s") / get("media_s"), get("av_p95_ms"), get("av_max_ms"), get("late"),
                get("dropped"), get("underruns"));
    std::printf("bench: speed=%g wall_per_media=%.4f cpu_per_media_s=%.4f av_p95_ms=%.1f av_max_ms=%.2f "
                "av_signed_mean_ms=%.2f late=%.0f dropped=%.0f shown=%.0f underruns=%.0f\n",
                speed, get("wall_per_media_s"), get("cpu_s") / get("media_s"), get("av_p95_ms"), get("av_max_ms"),
                get("av_signed_mean_ms"), get("late"), get("dropped"), get("shown"), get("underruns"));
  }
  return failures;
}

}  // namespace kst::bench
