// The player: the component plays the file headless from start to end while
// this thread serves its hand-overs like a host's event loop. Then, in the
// same process, the cost of a pause and the open and seek latencies.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "kestrune/kestrune.h"
#include "engine/probe/av_probe.h"
#include "engine/util/main_thread.h"

namespace kst::bench {

namespace {

using namespace std::chrono_literals;

// Serves hand-overs until Done holds or Seconds of wall time pass.
template <typename Done>
bool Serve(Done done, double seconds) {
  const double end = WallSeconds() + seconds;
  while (!done()) {
    if (WallSeconds() > end) return false;
    ServeMainThreadFor(50ms);  // wakes at once for a hand-over; the rest is idle like a host
  }
  return true;
}

void ServeFor(double seconds) {
  Serve([] { return false; }, seconds);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct THost {
  TFFPlayer Player;
  std::atomic<int> Ends{0};
  std::atomic<std::int64_t> Duration{0};
  std::atomic<int> Width{0};
  std::atomic<std::int64_t> Position{-1};
  // When the end was reported: the serving loop may notice it up to one
  // idle period later, which is not the player's time.
  std::atomic<double> EndWall{0};
  // The smallest wall time minus position seen: when the position 0 would
  // have been heard, as pictures are shown when the sound reaches them
  // (never early). The sound ends a duration after it, barring underruns.
  std::atomic<double> SoundOrigin{0};
  THost() {
    Player.OnFileOpen = [this](TCustomPlayer*, std::int64_t duration, int w, int h, int& sw, int& sh) {
      Duration = duration;
      Width = w;
      sw = w;  // the picture at its own size: no scaling in the renderer
      sh = h;
    };
    Player.OnState = [this](TCustomPlayer*, TPlayState s) {
      if (s == psEnd) Ends.fetch_add(1);
      NoteEnd();
    };
    Player.OnPosition = [this](TCustomPlayer*, std::int64_t pts) {
      Position = pts;
      // The last report is held to the duration: it tells nothing of the sound.
      const double origin = WallSeconds() - static_cast<double>(pts) / 1e6;
      if (pts < Duration.load() && (SoundOrigin.load() == 0 || origin < SoundOrigin.load())) SoundOrigin = origin;
      NoteEnd();
    };
  }
  void NoteEnd() {
    if (Ended() && EndWall.load() == 0) EndWall = WallSeconds();
  }
  // An end can be reported before the first packet is queued; the real one
  // comes with the position at the duration.
  bool Ended() const { return Ends.load() > 0 && Duration.load() > 0 && Position.load() >= Duration.load(); }
  bool Open(const std::string& file) {
    Ends = 0;
    Position = -1;
    EndWall = 0;
    SoundOrigin = 0;
    if (Player.Open(file, 0)) return true;
    std::fprintf(stderr, "player: %s\n", Player.LastError().c_str());
    return false;
  }
  bool WaitFirstPicture() {
    return Serve([&] { return Player.GetStatistics().OpenMs >= 0; }, 10);
  }
};

}  // namespace

int RunPlayer(const std::string& file, bool quick, bool hook, bool subtitles) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // No SDL audio driver: the engine's silent output takes the device's
  // place. Its buffers fall due on a fixed schedule, as a sound card
  // consumes them; SDL's dummy driver sleeps a buffer's time after each
  // callback, so under load its sound, and the pictures timed by it, run
  // slow (measured 0.5 % at 720p, 3 % at 4K60), which is not the player's.
  setenv("SDL_AUDIODRIVER", "none", 1);
  THost host;
  if (hook) {
    // An empty handler: what remains is the hook path's own cost.
    host.Player.OnHook = [](TCustomPlayer*, TBitmap&, std::int64_t) {};
    host.Player.SetHook(true);
  }
  if (!host.Player.LoadLibraries("")) {
    std::fprintf(stderr, "player: %s\n", host.Player.LastError().c_str());
    return 1;
  }

  // b. Start to end (with subtitles: the first subtitle stream shown, as
  // --subtitles does).
  if (subtitles) host.Player.WantedSubtitleStream = 0;
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  if (!host.Open(file)) return 1;
  const int subtitleStreams = host.Player.Probe().SubtitleStreamCount();
  const bool subtitleShown = host.Player.SubtitleStreamIndex() >= 0;
  const bool ended = Serve([&] { return host.Ended(); }, 600);
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = (host.EndWall.load() > 0 ? host.EndWall.load() : WallSeconds()) - wall0;
  // The end against the sound's (> 0: after it).
  const double endAfterSound = host.EndWall.load() > 0 && host.SoundOrigin.load() > 0
                                   ? host.EndWall.load() - host.SoundOrigin.load() -
                                         static_cast<double>(host.Duration.load()) / 1e6
                                   : std::nan("");
  const double rss = PeakRssMb();
  host.Player.Stop();
  const TStatistics s = host.Player.GetStatistics();
  const double media = static_cast<double>(host.Duration.load()) / 1e6;
  const bool hasVideo = host.Width.load() > 0;

  // c. Paused (not with the hook or subtitles: those runs measure playback only).
  const bool playbackOnly = hook || subtitles;
  const double pauseSeconds = quick ? 2 : 5;
  double pausedCpu = -1;
  if (!playbackOnly && host.Open(file)) {
    if (hasVideo) host.WaitFirstPicture();
    ServeFor(0.3);
    host.Player.Pause();
    ServeFor(0.3);  // let the threads settle into their pause
    const double c0 = ProcessCpuSeconds();
    const double w0 = WallSeconds();
    ServeFor(pauseSeconds);
    pausedCpu = (ProcessCpuSeconds() - c0) / (WallSeconds() - w0);
    host.Player.PauseResume();
    host.Player.Stop();
  }

  // d. Latency: open → first picture, seek → first picture at the target;
  // where each seek landed and how much of its time went to decoding the
  // pictures before the target.
  std::vector<double> opens, seeks, dropShares;
  double seekErrorMs = -1;
  if (hasVideo && !playbackOnly) {
    for (int i = 0; i < 10; ++i) {
      if (!host.Open(file)) break;
      if (host.WaitFirstPicture()) opens.push_back(host.Player.GetStatistics().OpenMs);
      host.Player.Stop();
    }
    if (host.Open(file) && host.WaitFirstPicture()) {
      std::mt19937 random(12345);
      const double span = std::max(1.0, media - 1.0);
      std::uniform_real_distribution<double> where(0, span);
      for (int i = 0; i < 20; ++i) {
        const double last = host.Player.GetStatistics().LastSeekMs;
        const auto target = static_cast<std::int64_t>(where(random) * 1e6);
        host.Player.Seek(target);
        if (Serve([&] { return host.Player.GetStatistics().LastSeekMs != last; }, 5)) {
          const TStatistics after = host.Player.GetStatistics();
          seeks.push_back(after.LastSeekMs);
          seekErrorMs = std::max(seekErrorMs, std::fabs(static_cast<double>(target) / 1000.0 - after.LastSeekLandedMs));
          if (after.LastSeekMs > 0) dropShares.push_back(after.LastSeekDropMs / after.LastSeekMs);
        }
        ServeFor(0.1);
      }
      host.Player.Stop();
    }
  }

  PrintResult({{"ended", ended ? 1 : 0},
               {"subtitle_streams", static_cast<double>(subtitleStreams)},
               {"subtitle_shown", subtitleShown ? 1 : 0},
               {"cpu_s", cpu},
               {"wall_s", wall},
               {"end_after_sound_s", endAfterSound},
               {"media_s", media},
               {"decoded", static_cast<double>(s.PicturesDecoded)},
               {"shown", static_cast<double>(s.PicturesShown)},
               {"late", static_cast<double>(s.PicturesLate)},
               {"dropped", static_cast<double>(s.PicturesDropped)},
               {"threads", static_cast<double>(s.DecoderThreads)},
               {"av_mean_ms", s.AvMeanMs},
               {"av_signed_mean_ms", s.AvSignedMeanMs},
               {"av_p95_ms", s.AvP95Ms},
               {"av_max_ms", s.AvMaxMs},
               {"underruns", static_cast<double>(s.Underruns)},
               {"video_packets", static_cast<double>(s.VideoPackets)},
               {"audio_packets", static_cast<double>(s.AudioPackets)},
               {"first_open_ms", s.OpenMs},
               {"paused_cpu_pct", pausedCpu < 0 ? -1 : pausedCpu * 100},
               {"open_ms", Median(opens)},
               {"open_runs", static_cast<double>(opens.size())},
               {"seek_ms", Median(seeks)},
               {"seek_max_ms", seeks.empty() ? -1 : *std::max_element(seeks.begin(), seeks.end())},
               {"seek_runs", static_cast<double>(seeks.size())},
               {"seek_err_ms", seekErrorMs},
               {"seek_drop_pct", dropShares.empty() ? -1 : Median(dropShares) * 100},
               {"rss_mb", rss}});
  return ended ? 0 : 1;
}

}  // namespace kst::bench
