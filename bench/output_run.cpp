// The outputs against each other: the same clip played to its end with SDL
// drawing the pictures, and with the host drawing them itself (voHost),
// through two fake hosts: one that lets each frame go at once, and one that
// reads every line of every plane on its user-interface thread, as an upload
// to a texture would (it keeps the newest frame and is woken for it, the way
// a window stores the frame and asks for a repaint). Each run is a child
// process of its own; the outputs take turns, three runs each, and the run
// with the median CPU counts.
//
//   kestrune-bench --output host [FILE…]   rows for the 720p and 1080p clips (or FILEs)
//   kestrune-bench --output-play FILE sdl|host|host-touch   (child) prints "result: …"
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/util/main_thread.h"
#include "kestrune/kestrune.h"

namespace kst::bench {

namespace {

using namespace std::chrono_literals;
using Result = std::map<std::string, double>;

const char* const kOutputs[] = {"sdl", "host", "host-touch"};
constexpr int kRounds = 3;

// The host that draws: the newest frame waits in a slot; the user-interface
// thread is woken for it (no call object queued) and copies every line of
// its planes into a texture-sized buffer of its own.
class TTouchingHost final : public IMainThreadClient {
 public:
  ~TTouchingHost() { UnscheduleOnMainThread(*this); }
  void Take(const TVideoFramePtr& frame) {
    {
      std::lock_guard lock(mutex_);
      slot_ = frame;
    }
    ScheduleOnMainThread(*this);
  }
  void ServeOnMainThread() override {
    TVideoFramePtr frame;
    {
      std::lock_guard lock(mutex_);
      frame.swap(slot_);
    }
    if (!frame) return;
    const int widths[3] = {frame->Width, (frame->Width + 1) / 2, (frame->Width + 1) / 2};
    const int heights[3] = {frame->Height, (frame->Height + 1) / 2, (frame->Height + 1) / 2};
    std::size_t size = 0;
    for (int p = 0; p < 3; ++p) size += static_cast<std::size_t>(widths[p]) * static_cast<std::size_t>(heights[p]);
    if (texture_.size() < size) texture_.resize(size);
    std::uint8_t* dst = texture_.data();
    for (int p = 0; p < 3; ++p) {
      const std::uint8_t* src = frame->Planes[p];
      for (int y = 0; y < heights[p]; ++y) {
        std::memcpy(dst, src, static_cast<std::size_t>(widths[p]));
        dst += widths[p];
        src += frame->Strides[p];
      }
    }
    ++drawn_;
    bytes_ += static_cast<double>(size);
  }
  int Drawn() const { return drawn_; }
  double Bytes() const { return bytes_; }

 private:
  std::mutex mutex_;
  TVideoFramePtr slot_;
  std::vector<std::uint8_t> texture_;
  int drawn_ = 0;  // user-interface thread
  double bytes_ = 0;
};

}  // namespace

int RunOutputPlay(const std::string& file, const std::string& output) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // The silent output paces the sound as a sound card does (player_run.cpp).
  setenv("SDL_AUDIODRIVER", "none", 1);
  const bool host = output != "sdl";
  const bool touch = output == "host-touch";
  // Made before the player, which goes first: its threads call into these.
  TTouchingHost touching;
  std::atomic<int> frames{0};
  std::atomic<std::int64_t> duration{0}, position{-1};
  std::atomic<int> ends{0};
  TFFPlayer player;
  player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int w, int h, int& sw, int& sh) {
    duration = d;
    sw = w;  // the picture at its own size: no scaling in SDL's renderer
    sh = h;
  };
  player.OnState = [&](TCustomPlayer*, TPlayState s) {
    if (s == psEnd) ends.fetch_add(1);
  };
  player.OnPosition = [&](TCustomPlayer*, std::int64_t pts) { position = pts; };
  if (host) {
    player.SetVideoOutput(voHost);
    player.SetOnVideoFrame([&](TCustomPlayer*, const TVideoFramePtr& frame) {
      frames.fetch_add(1, std::memory_order_relaxed);
      if (touch) touching.Take(frame);
    });
  }
  if (!player.LoadLibraries("")) {
    std::fprintf(stderr, "output: %s\n", player.LastError().c_str());
    return 1;
  }
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  if (!player.Open(file, 0)) {
    std::fprintf(stderr, "output: %s\n", player.LastError().c_str());
    return 1;
  }
  const auto ended = [&] { return ends.load() > 0 && duration.load() > 0 && position.load() >= duration.load(); };
  const double limit = WallSeconds() + 600;
  while (!ended() && WallSeconds() < limit) ServeMainThreadFor(50ms);
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = WallSeconds() - wall0;
  const double rss = PeakRssMb();
  player.Stop();
  const TStatistics s = player.GetStatistics();
  PrintResult({{"ended", ended() ? 1 : 0},
               {"cpu_s", cpu},
               {"wall_s", wall},
               {"media_s", static_cast<double>(duration.load()) / 1e6},
               {"decoded", static_cast<double>(s.PicturesDecoded)},
               {"shown", static_cast<double>(s.PicturesShown)},
               {"late", static_cast<double>(s.PicturesLate)},
               {"dropped", static_cast<double>(s.PicturesDropped)},
               {"underruns", static_cast<double>(s.Underruns)},
               {"av_p95_ms", s.AvP95Ms},
               {"av_max_ms", s.AvMaxMs},
               {"frames", static_cast<double>(frames.load())},
               {"drawn", static_cast<double>(touching.Drawn())},
               {"touched_mb", touching.Bytes() / (1024.0 * 1024.0)},
               {"rss_mb", rss}});
  return ended() ? 0 : 1;
}

int RunOutputRows(const std::string& self, const std::vector<std::string>& files) {
  std::printf("%-20s %-10s %9s %7s %7s %7s %5s %5s %4s %6s %6s %7s\n", "file", "output", "cpu/s", "vs_sdl", "av_p95",
              "av_max", "late", "drop", "und", "frames", "drawn", "rss");
  std::vector<std::string> lines;
  int failures = 0;
  for (const std::string& file : files) {
    // The outputs take turns, so a drift of the machine's speed spreads over all three.
    std::map<std::string, std::vector<Result>> runs;
    for (int round = 0; round < kRounds; ++round)
      for (const char* output : kOutputs)
        runs[output].push_back(
            ParseResult(RunChild(Quoted(self) + " --output-play " + Quoted(file) + " " + output)));
    std::map<std::string, Result> median;
    for (const char* output : kOutputs) {
      std::vector<Result>& r = runs[output];
      const bool failed = std::any_of(r.begin(), r.end(), [](const Result& x) { return Get(x, "ended") != 1; });
      if (failed) {
        std::fprintf(stderr, "bench: %s: a run with output %s failed\n", file.c_str(), output);
        ++failures;
        continue;
      }
      std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return Get(a, "cpu_s") < Get(b, "cpu_s"); });
      median[output] = r[r.size() / 2];
    }
    if (median.count("sdl") == 0) continue;
    const double sdlPerS = Get(median["sdl"], "cpu_s") / Get(median["sdl"], "media_s");
    const std::string name = std::filesystem::path(file).filename().string();
    for (const auto& [output, m] : median) {
      const double perS = Get(m, "cpu_s") / Get(m, "media_s");
      const double vsSdlPct = (perS / sdlPerS - 1) * 100;
      std::printf("%-20s %-10s %9.4f %+6.1f%% %7.1f %7.1f %5.0f %5.0f %4.0f %6.0f %6.0f %7.1f\n", name.c_str(),
                  output.c_str(), perS, vsSdlPct, Get(m, "av_p95_ms"), Get(m, "av_max_ms"), Get(m, "late"),
                  Get(m, "dropped"), Get(m, "underruns"), Get(m, "frames"), Get(m, "drawn"), Get(m, "rss_mb"));
      char line[512];
      std::snprintf(line, sizeof line,
                    "bench: output file=%s output=%s cpu_per_s=%.4f vs_sdl_pct=%.1f av_p95_ms=%.1f av_max_ms=%.2f "
                    "late=%.0f dropped=%.0f underruns=%.0f shown=%.0f frames=%.0f drawn=%.0f touched_mb=%.0f "
                    "rss_mb=%.1f",
                    name.c_str(), output.c_str(), perS, vsSdlPct, Get(m, "av_p95_ms"), Get(m, "av_max_ms"),
                    Get(m, "late"), Get(m, "dropped"), Get(m, "underruns"), Get(m, "shown"), Get(m, "frames"),
                    Get(m, "drawn"), Get(m, "touched_mb"), Get(m, "rss_mb"));
      lines.push_back(line);
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace kst::bench
