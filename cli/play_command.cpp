// kestrune-cli play [OPTIONS] FILE: plays FILE with the player component and
// prints what it reports, one line each:
//   log: <text>        every OnLog message
//   state: <state>     every OnState (Play, Pause, Resume, Stop, End)
//   position: <time>   every OnPosition, as hh:mm:ss.mmm
//   snapshot: <time> <file>   the picture written by --snapshot-at, with its time
//   stats: key=value …  the playback statistics, once at the end (--stats)
// It stops at the first end of playback (exit 0), after --quit-after, or when
// the play thread ends on its own (SDL's window closed). A failed open prints
// the component's LastError on stderr and exits 1, and so does a snapshot
// that could not be taken or written.
//
// End of playback: End comes once the input has run out and the packet
// queues are empty, while the decoders may still hold the last pictures and
// sound. So the command stops at the End that follows the report of the
// file's duration (at the first End when the duration is unknown, and at the
// latest a second after the first End when the clock never gets there).
//
// This thread is the component's user-interface thread: it sleeps until the
// engine hands it a call (the wake-up hook) and runs it with CheckSynchronize.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/snapshot_at.h"
#include "engine/player/custom_player.h"
#include "engine/util/main_thread.h"
#include "engine/util/text_helpers.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrune-cli play [OPTIONS] FILE\n"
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
    "  --quit-after SECONDS    stop after SECONDS of wall time\n"
    "  --snapshot-at SECONDS OUT.bmp\n"
    "                          write the picture on screen at SECONDS (from the file's start)\n"
    "                          as a 24-bit BMP; playback pauses briefly to take it\n"
    "  --library-dir DIR       load the media libraries from DIR (default: the system's search)\n";

// What the command line asks for.
struct TPlayOptions {
  bool Headless = false;
  bool NoAudio = false;
  bool NoVideo = false;
  bool NoDisplay = false;
  bool Mute = false;
  bool Stats = false;
  bool Subtitles = false;
  std::optional<int> Volume;
  std::optional<double> SeekSeconds;
  std::optional<int> AudioStream;
  std::optional<int> SubtitleStream;
  std::optional<double> QuitAfterSeconds;
  std::optional<double> SnapshotSeconds;
  std::string SnapshotFile;
  std::string LibraryDir;
  std::string FileName;
};

bool ParseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0';
}

bool ParseInteger(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end != '\0' || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// Nothing when playback is to start; otherwise the exit code to end with.
std::optional<int> ParseArgs(int argc, char** argv, TPlayOptions& options) {
  bool haveFile = false, optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of an option that takes one.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "play: %s needs a value\n%s", arg.c_str(), kUsage);
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto bad = [&](const std::string& text) {
      std::fprintf(stderr, "play: bad value '%s' for %s\n%s", text.c_str(), arg.c_str(), kUsage);
      return 2;
    };
    std::string text;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (haveFile) {
        std::fprintf(stderr, "play: one file only ('%s' is extra)\n%s", arg.c_str(), kUsage);
        return 2;
      }
      options.FileName = arg;
      haveFile = true;
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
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
    } else if (arg == "--volume") {
      int v = 0;
      if (!value(text)) return 2;
      if (!ParseInteger(text, v) || v < 0 || v > 128) return bad(text);
      options.Volume = v;
    } else if (arg == "--seek" || arg == "--quit-after") {
      double v = 0;
      if (!value(text)) return 2;
      if (!ParseNumber(text, v) || !(v >= 0) || v > 1e9) return bad(text);
      (arg == "--seek" ? options.SeekSeconds : options.QuitAfterSeconds) = v;
    } else if (arg == "--audio-stream" || arg == "--subtitle-stream") {
      int v = 0;
      if (!value(text)) return 2;
      if (!ParseInteger(text, v)) return bad(text);
      (arg == "--audio-stream" ? options.AudioStream : options.SubtitleStream) = v;
    } else if (arg == "--snapshot-at") {
      double v = 0;
      if (!value(text)) return 2;
      if (!ParseNumber(text, v) || !(v >= 0) || v > 1e9) return bad(text);
      if (!value(options.SnapshotFile)) return 2;
      options.SnapshotSeconds = v;
    } else if (arg == "--library-dir") {
      if (!value(options.LibraryDir)) return 2;
    } else {
      std::fprintf(stderr, "play: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!haveFile) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return std::nullopt;
}

const char* StateName(kst::TPlayState state) {
  switch (state) {
    case kst::psPlay: return "Play";
    case kst::psPause: return "Pause";
    case kst::psResume: return "Resume";
    case kst::psStep: return "Step";
    case kst::psStop: return "Stop";
    case kst::psEnd: return "End";
  }
  return "?";
}

// Lines come from the play thread (states) and this thread (logs, positions).
std::mutex gPrintMutex;

void PrintLine(const std::string& line) {
  std::lock_guard lock(gPrintMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Wakes this thread for hand-overs and for the end of playback.
class TWaker {
 public:
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cond_.notify_all();
  }
  void WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cond_.wait_until(lock, deadline, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool woken_ = false;
};

// What decides that playback is over; fed by the handlers, read by the loop.
class TEndWatch {
 public:
  using Clock = std::chrono::steady_clock;

  void FileOpened(std::int64_t duration) {
    std::lock_guard lock(mutex_);
    duration_ = duration;
  }
  void Position(std::int64_t pts) {
    std::lock_guard lock(mutex_);
    lastPosition_ = pts;
  }
  void State(kst::TPlayState state) {
    std::lock_guard lock(mutex_);
    if (state == kst::psStop) stopped_ = true;
    if (state == kst::psEnd && !firstEnd_) firstEnd_ = Clock::now();
  }
  // A seek plays on from elsewhere: an End before it no longer counts.
  void Seeking() {
    std::lock_guard lock(mutex_);
    firstEnd_.reset();
  }
  bool Over(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;
    if (!firstEnd_) return false;
    return duration_ <= 0 || lastPosition_ == duration_ || now - *firstEnd_ >= std::chrono::seconds(1);
  }
  bool Ending() const {
    std::lock_guard lock(mutex_);
    return firstEnd_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t duration_ = 0;
  std::int64_t lastPosition_ = kst::kNoValue;
  std::optional<Clock::time_point> firstEnd_;
  bool stopped_ = false;
};

void UseHeadlessDrivers() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // A chosen audio driver (e.g. "disk" to capture the sound) is kept.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

int Play(const TPlayOptions& options) {
  const char* display = std::getenv("DISPLAY");
  if (options.Headless || !display || !*display) UseHeadlessDrivers();

  TWaker waker;
  TEndWatch end;

  kst::TFFPlayer player;
  kst::SetWakeMainThread([&waker] { waker.Wake(); });
  player.OnFileOpen = [&](kst::TCustomPlayer*, std::int64_t duration, int, int, int&, int&) {
    end.FileOpened(duration);
  };
  player.OnLog = [](kst::TCustomPlayer*, kst::TLogType, const std::string& text) {
    PrintLine("log: " + WithoutLineEnd(text));
  };
  std::optional<TSnapshotAt> snapshot;
  if (options.SnapshotSeconds) snapshot.emplace(*options.SnapshotSeconds, options.SnapshotFile);
  player.OnPosition = [&](kst::TCustomPlayer*, std::int64_t pts) {
    PrintLine("position: " + kst::TimeToText(pts));
    end.Position(pts);
    if (snapshot) snapshot->Position(pts);
  };
  player.OnState = [&](kst::TCustomPlayer*, kst::TPlayState state) {
    PrintLine(std::string("state: ") + StateName(state));
    end.State(state);
    if (state == kst::psEnd || state == kst::psStop) waker.Wake();
  };

  int exitCode = 0;
  if (!player.LoadLibraries(options.LibraryDir)) {
    std::fprintf(stderr, "%s\n", player.LastError().c_str());
    exitCode = 1;
  } else {
    player.DisableAudio = options.NoAudio;
    player.DisableVideo = options.NoVideo;
    // Chosen by the read thread at open, before any packet is passed over.
    if (options.Subtitles) player.WantedSubtitleStream = 0;
    player.DisableDisplay = options.NoDisplay;
    player.SetMute(options.Mute);
    if (options.Volume) player.SetAudioVolume(*options.Volume);
    if (!player.Open(options.FileName, 0)) {
      std::fprintf(stderr, "%s\n", WithoutLineEnd(player.LastError()).c_str());
      exitCode = 1;
    } else {
      if (options.AudioStream) player.SetAudioStreamIndex(*options.AudioStream);
      if (options.SubtitleStream) player.SetSubtitleStreamIndex(*options.SubtitleStream);
      if (options.SeekSeconds) {
        end.Seeking();
        player.Seek(static_cast<std::int64_t>(*options.SeekSeconds * 1000000.0 + 0.5));
      }

      using Clock = std::chrono::steady_clock;
      const auto start = Clock::now();
      std::optional<Clock::time_point> quitAt;
      if (options.QuitAfterSeconds)
        quitAt = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(*options.QuitAfterSeconds));
      for (;;) {
        kst::CheckSynchronize();
        const auto now = Clock::now();
        if (end.Over(now)) break;
        if (quitAt && now >= *quitAt) break;
        auto deadline = now + std::chrono::milliseconds(end.Ending() ? 50 : 500);
        if (quitAt && *quitAt < deadline) deadline = *quitAt;
        if (snapshot) snapshot->Poll(player, deadline);
        waker.WaitUntil(deadline);
      }
      player.Stop(true);
      if (options.Stats) PrintLine("stats: " + kst::FormatStatistics(player.GetStatistics()));
      if (snapshot && !snapshot->Succeeded()) {
        if (!snapshot->Done())
          std::fprintf(stderr, "play: playback ended before %s\n", kst::TimeToText(static_cast<std::int64_t>(
                                                                        *options.SnapshotSeconds * 1000000.0 + 0.5))
                                                                        .c_str());
        exitCode = 1;
      }
    }
  }
  kst::SetWakeMainThread(nullptr);
  return exitCode;
}

}  // namespace

int RunPlay(int argc, char** argv) {
  TPlayOptions options;
  if (std::optional<int> code = ParseArgs(argc, argv, options)) return *code;
  return Play(options);
}
