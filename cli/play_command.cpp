// kestrune-cli play [OPTIONS] FILE: plays FILE ("-": standard input) with
// the player component and prints what it reports, one line each:
//   log: <text>        every OnLog message
//   state: <state>     every OnState (Play, Pause, Resume, Stop, End)
//   position: <time>   every OnPosition, as hh:mm:ss.mmm
//   snapshot: <time> <file>   the picture written by --snapshot-at, with its time
//   stats: key=value …  the playback statistics, once at the end (--stats)
// On a terminal (or with --status) the positions are not printed; one status
// line below the others shows where playback is instead (cli/console.h).
// Keys typed on a terminal pause, seek, change the volume, the speed and the
// audio delay, step a picture, set the A-B loop, move between chapters and
// quit (cli/key_input.h); a change of speed, delay, loop or chapter prints a line:
//   speed: <x>            audio delay: <ms> ms
//   loop: A <time>        loop: <time> - <time>        loop: off
//   chapter: <n>/<count> <time> [<title>]
//
// Several FILEs (lists and folders among them, cli/play_list.h) play one
// after the other: each begins with "playing: [2/5] name", the status line
// starts with "[2/5]", > and < go to the next and previous entry, and an
// entry that cannot be opened is skipped with its reason on stderr
// ("play: [2/5] <reason> (skipped)"). The next entry is opened while one
// plays and goes on from its end with no gap (no Stop between the two; with
// --seek, or from standard input, it is opened at the end instead). The end
// of the last entry ends the list as the end of a single file does.
//
// It stops at the first end of playback (exit 0), after --quit-after, on q
// or Esc, or when the play thread ends on its own (SDL's window closed);
// SIGINT and SIGTERM stop it too, with the exit code 130 and 143, and so
// does SIGPIPE when the reader of its output has gone (cli/signals.h). A failed open prints the component's LastError on stderr
// and exits 1, and so does a snapshot that could not be taken or written.
//
// End of playback: End comes once the input has run out and the packet
// queues are empty, while the decoders may still hold the last pictures and
// sound. So the command stops at the End that follows the report of the
// file's duration (at the first End when the duration is unknown, and at the
// latest a second after the first End when the clock never gets there).
//
// This thread is the component's user-interface thread: it sleeps in poll()
// until the engine hands it a call (the wake-up hook writes to a pipe), a key
// is typed, a signal comes or the status line is due, and runs the engine's
// calls with CheckSynchronize.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/input_name.h"
#include "cli/key_input.h"
#include "cli/play_list.h"
#include "cli/play_options.h"
#include "cli/signals.h"
#include "cli/snapshot_at.h"
#include "engine/player/player_core.h"
#include "engine/probe/chapter_list.h"
#include "cli/status_line.h"
#include "cli/terminal.h"
#include "cli/track_choice.h"
#include "cli/wake_pipe.h"
#include "kestrune/kestrune.h"
#include "engine/util/main_thread.h"
#include "engine/util/text_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSeekStepUs = 5000000;
constexpr std::int64_t kFarSeekStepUs = 60000000;
constexpr int kVolumeStep = 8;  // of 128
constexpr int kDelayStepMs = 100;
// The speeds the speed keys step through.
constexpr double kSpeedSteps[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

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

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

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
  // The next file of a list starts afresh.
  void Reset() {
    std::lock_guard lock(mutex_);
    duration_ = 0;
    lastPosition_ = kst::kNoValue;
    firstEnd_.reset();
    stopped_ = false;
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
  // The play thread ended by itself (SDL's window closed): no file plays on.
  bool Stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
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

// The wake-up hook is the pipe's only while the pipe lives.
struct TWakeHook {
  explicit TWakeHook(const TWakePipe& pipe) {
    kst::SetWakeMainThread([&pipe] { pipe.Wake(); });
  }
  ~TWakeHook() { kst::SetWakeMainThread(nullptr); }
  TWakeHook(const TWakeHook&) = delete;
  TWakeHook& operator=(const TWakeHook&) = delete;
};

// The terminal keys come from: standard input when it is one; when the media
// comes on standard input, the controlling terminal. -1: none.
class TKeyTerminal {
 public:
  explicit TKeyTerminal(const TPlayOptions& options) {
    if (options.NoKeys) return;
    if (!ReadsStandardInput(options)) {
      if (isatty(STDIN_FILENO)) fd_ = STDIN_FILENO;
    } else if (!isatty(STDIN_FILENO)) {
      owned_ = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
      fd_ = owned_;
    }
  }
  ~TKeyTerminal() {
    if (owned_ >= 0) close(owned_);
  }
  TKeyTerminal(const TKeyTerminal&) = delete;
  TKeyTerminal& operator=(const TKeyTerminal&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  int owned_ = -1;
};

// Sleeps until the pipe is woken, a key is waiting or Deadline; true when a
// key is waiting.
bool WaitForWork(const TWakePipe& wake, const std::optional<TKeyReader>& keys, Clock::time_point deadline) {
  pollfd fds[2] = {{wake.ReadFd(), POLLIN, 0}, {keys ? keys->Fd() : -1, POLLIN, 0}};
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
  if (poll(fds, 2, timeout) <= 0) return false;
  wake.Drain();
  return (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// What the wait loop needs to carry out a key.
struct TKeyTarget {
  kst::TFFPlayer& Player;
  TEndWatch& End;
  TStatusInfo& Status;
  TConsole& Console;
  std::string InputName;
  bool CanSeek;
  std::int64_t& LoopA;  // A of a loop whose B is awaited (-1: none)
  int Skip = 0;         // an entry key: +1 the next entry of the list, -1 the one before
};

// The next speed of kSpeedSteps above (Direction > 0) or below Now; Now at either end.
double NextSpeed(double now, int direction) {
  constexpr double kSame = 1e-6;  // a speed a hair off a step is that step
  if (direction > 0) {
    for (const double s : kSpeedSteps)
      if (s > now + kSame) return s;
  } else {
    for (auto s = std::rbegin(kSpeedSteps); s != std::rend(kSpeedSteps); ++s)
      if (*s < now - kSame) return *s;
  }
  return now;
}

std::string SpeedLine(double speed) {
  char line[32];
  std::snprintf(line, sizeof line, "speed: %g", speed);
  return line;
}

// The loop key: A at the position shown, then B, then off.
void MarkLoop(TKeyTarget& on) {
  std::int64_t a = 0, b = 0;
  const std::int64_t at = on.Status.PositionUs == kst::kNoValue ? 0 : std::max<std::int64_t>(on.Status.PositionUs, 0);
  if (on.Player.ABLoop(a, b)) {
    on.Player.ClearABLoop();
    on.LoopA = -1;
    on.Console.PrintLine("loop: off");
  } else if (on.LoopA < 0) {
    on.LoopA = at;
    on.Console.PrintLine("loop: A " + kst::TimeToText(at));
  } else if (at != on.LoopA) {
    // B before A: the loop is the stretch between the two.
    a = std::min(at, on.LoopA);
    b = std::max(at, on.LoopA);
    on.LoopA = -1;
    on.Player.SetABLoop(a, b);
    on.Console.PrintLine("loop: " + kst::TimeToText(a) + " - " + kst::TimeToText(b));
  } else {
    on.Console.PrintLine("loop: B must differ from A");
  }
}

// The chapter keys: a precise seek to a chapter's start, told in a line.
void MoveChapter(bool next, TKeyTarget& on) {
  const std::vector<kst::TChapter> chapters = on.Player.Chapters();
  if (chapters.empty()) {
    on.Console.PrintLine("chapter: the file has none");
    return;
  }
  const int index = next ? on.Player.NextChapter() : on.Player.PreviousChapter();
  if (index < 0) {
    on.Console.PrintLine(next ? "chapter: no next chapter" : "chapter: no previous chapter");
    return;
  }
  const kst::TChapter& chapter = chapters[static_cast<std::size_t>(index)];
  on.End.Seeking();
  on.Status.PositionUs = chapter.StartUs;
  on.Console.PrintLine("chapter: " + std::to_string(index + 1) + "/" + std::to_string(chapters.size()) + " " +
                       kst::TimeToText(chapter.StartUs) + (chapter.Title.empty() ? "" : " " + chapter.Title));
}

// Carries out Key; true when it asks to quit.
bool ApplyKey(TKey key, TKeyTarget& on) {
  std::int64_t step = 0;
  switch (key) {
    case TKey::PauseResume: on.Player.PauseResume(); return false;
    case TKey::VolumeDown: on.Player.SetAudioVolume(on.Player.AudioVolume() - kVolumeStep); return false;
    case TKey::VolumeUp: on.Player.SetAudioVolume(on.Player.AudioVolume() + kVolumeStep); return false;
    case TKey::Mute: on.Player.SetMute(!on.Player.Mute()); return false;
    case TKey::Quit: return true;
    case TKey::Faster:
    case TKey::Slower:
    case TKey::NormalSpeed:
      on.Player.SetSpeed(key == TKey::NormalSpeed ? 1.0 : NextSpeed(on.Player.Speed(), key == TKey::Faster ? 1 : -1));
      on.Console.PrintLine(SpeedLine(on.Player.Speed()));
      return false;
    case TKey::AudioLater:
    case TKey::AudioEarlier:
      on.Player.SetAudioDelay(on.Player.AudioDelay() + (key == TKey::AudioLater ? kDelayStepMs : -kDelayStepMs));
      on.Console.PrintLine("audio delay: " + std::to_string(on.Player.AudioDelay()) + " ms");
      return false;
    case TKey::NextFrame: on.Player.StepForward(); return false;
    case TKey::NextEntry:
    case TKey::PreviousEntry: on.Skip = key == TKey::NextEntry ? 1 : -1; return false;
    case TKey::NextChapter:
    case TKey::PreviousChapter:
      if (!on.CanSeek) break;
      MoveChapter(key == TKey::NextChapter, on);
      return false;
    case TKey::PreviousFrame:
    case TKey::Loop:
      // Both go back by seeking.
      if (!on.CanSeek) break;
      if (key == TKey::Loop)
        MarkLoop(on);
      else
        on.Player.StepBackward();
      return false;
    case TKey::SeekBack: step = -kSeekStepUs; break;
    case TKey::SeekForward: step = kSeekStepUs; break;
    case TKey::SeekBackFar: step = -kFarSeekStepUs; break;
    case TKey::SeekForwardFar: step = kFarSeekStepUs; break;
  }
  if (!on.CanSeek) {
    // A pipe cannot go back, and the demultiplexers answer a seek in it in
    // their own ways (some jump to what they can still read): refused with
    // the component's message for a seek that failed.
    on.Console.PrintLine("log: " + on.InputName + ": error while seeking");
    return false;
  }
  // From the position on the status line, and shown there at once, so that
  // keys pressed in a row add up before the seek has come through.
  const std::int64_t from = on.Status.PositionUs == kst::kNoValue ? 0 : on.Status.PositionUs;
  std::int64_t target = std::max<std::int64_t>(from + step, 0);
  if (on.Status.DurationUs > 0) target = std::min(target, on.Status.DurationUs);
  on.End.Seeking();
  on.Player.Seek(target);
  on.Status.PositionUs = target;
  return false;
}

int Play(const TPlayOptions& options) {
  const char* display = std::getenv("DISPLAY");
  if (options.Headless || !display || !*display) UseHeadlessDrivers();

  const TWakePipe wake;
  const TStopSignals signals(wake.WriteFd());
  const TWakeHook wakeHook(wake);
  TConsole console(options.StatusLine.value_or(isatty(STDOUT_FILENO) != 0));
  TEndWatch end;
  TStatusInfo status;
  status.Stats = options.Stats;
  std::vector<kst::TChapter> chapters;  // the open file's, for the status line
  // OnState comes on the play thread too; the rest of the status is this thread's.
  std::atomic<kst::TPlayState> shownState{kst::psPlay};
  std::optional<TSnapshotAt> snapshot;
  if (options.SnapshotSeconds) snapshot.emplace(*options.SnapshotSeconds, options.SnapshotFile, console);

  kst::TFFPlayer player;
  // The snapshot is taken in the position handler, of the picture just
  // reported: the play thread waits for every position handler then, as the
  // console serves it at once.
  if (snapshot) kst::TPlayerAccess::Core(player).SetPositionWait(std::chrono::hours(24));
  player.OnFileOpen = [&](kst::TCustomPlayer*, std::int64_t duration, int, int, int&, int&) {
    end.FileOpened(duration);
    status.DurationUs = duration;
    chapters = player.Chapters();
  };
  player.OnLog = [&](kst::TCustomPlayer*, kst::TLogType, const std::string& text) {
    console.PrintLine("log: " + WithoutLineEnd(text));
  };
  player.OnPosition = [&](kst::TCustomPlayer*, std::int64_t pts) {
    if (!console.HasStatusLine()) console.PrintLine("position: " + kst::TimeToText(pts));
    status.PositionUs = pts;
    end.Position(pts);
    if (snapshot) snapshot->Position(player, pts);
  };
  player.OnState = [&](kst::TCustomPlayer*, kst::TPlayState state) {
    console.PrintLine(std::string("state: ") + StateName(state));
    shownState.store(state);
    end.State(state);
    if (state == kst::psEnd || state == kst::psStop) wake.Wake();
  };
  TConsolePlaylist playlist(options);
  kst::TPlaylist& list = playlist.List();
  if (list.Empty()) {
    std::fprintf(stderr, "play: nothing to play\n");
    return 1;
  }
  std::int64_t loopA = -1;  // the loop key's A while B is awaited
  const auto showStatus = [&] {
    if (!console.HasStatusLine()) return;
    status.State = shownState.load();
    status.Volume = player.AudioVolume();
    status.Mute = player.Mute();
    status.Speed = player.Speed();
    status.AudioDelayMs = player.AudioDelay();
    std::int64_t a = 0, b = 0;
    const bool loop = player.ABLoop(a, b);
    status.LoopAUs = loop ? a : loopA;
    status.LoopBUs = loop ? b : -1;
    status.Chapters = static_cast<int>(chapters.size());
    status.Chapter = kst::ChapterAt(chapters, status.PositionUs == kst::kNoValue ? -1 : status.PositionUs);
    const std::string counter = playlist.Counter();
    console.ShowStatus(counter + FormatStatus(status, TerminalColumns() - static_cast<int>(counter.size())));
  };
  TStatusStats statusStats;

  if (!player.LoadLibraries(options.LibraryDir)) {
    std::fprintf(stderr, "%s\n", player.LastError().c_str());
    return 1;
  }
  player.DisableAudio = options.NoAudio;
  player.DisableVideo = options.NoVideo;
  player.SetSubtitleDelay(options.SubtitleDelayMs);
  player.SetSpeed(options.Speed);
  player.SetAudioDelay(options.AudioDelayMs);
  player.DisableDisplay = options.NoDisplay;
  player.SetMute(options.Mute);
  if (options.Volume) player.SetAudioVolume(*options.Volume);
  // What the component reads when it opens a file (or queues one): the
  // options that hold for every file.
  const auto prepareOpen = [&] {
    // Chosen by the read thread at open, before any packet is passed over.
    if (options.Subtitles) player.WantedSubtitleStream = 0;
    if (!options.SubtitleFile.empty()) player.SubtitleFiles = {options.SubtitleFile};
  };
  // What is set once a file is open, by Open or by the switch to a queued one.
  const auto applyOpened = [&] {
    if (options.AudioStream) player.SetAudioStreamIndex(*options.AudioStream);
    if (options.SubtitleStream) player.SetSubtitleStreamIndex(*options.SubtitleStream);
    if (!options.SubtitleFile.empty()) {
      // The named file comes after the ones found beside the input.
      const std::string name = std::filesystem::path(options.SubtitleFile).filename().string();
      const auto tracks = player.ExternalSubtitleTracks();
      const auto named = std::find_if(tracks.rbegin(), tracks.rend(),
                                      [&](const kst::TExternalTrack& t) { return t.FileName == name; });
      if (named != tracks.rend())
        player.SetSubtitleStreamIndex(named->Index);
      else
        std::fprintf(stderr, "Subtitle file %s could not be read.\n", options.SubtitleFile.c_str());
    }
    // After the stream options: a stream named by index wins over a language.
    for (const std::string& line : ChooseTracks(player, options)) console.PrintLine(line);
    if (options.SeekSeconds) {
      end.Seeking();
      player.Seek(static_cast<std::int64_t>(*options.SeekSeconds * 1000000.0 + 0.5));
    }
    // The component forgets a loop at every open: set once the file is open.
    if (options.ABLoopSeconds)
      player.SetABLoop(static_cast<std::int64_t>(options.ABLoopSeconds->first * 1000000.0 + 0.5),
                       static_cast<std::int64_t>(options.ABLoopSeconds->second * 1000000.0 + 0.5));
  };
  // Opens FileName with the options that hold for every file.
  const auto openFile = [&](const std::string& fileName) {
    prepareOpen();
    chapters.clear();
    if (!player.Open(MediaInputName(fileName), 0)) return false;
    applyOpened();
    return true;
  };
  // Says why the entry at Index could not be opened; the list goes on without it.
  const auto tellSkipped = [&](int index, const std::string& reason) {
    const std::string fileName = list.Entry(index).Path;
    if (!playlist.Counted()) {
      // One file alone says why as it always has.
      std::fprintf(stderr, "%s\n", reason.c_str());
      return;
    }
    // The reason names the file, mostly; when it does not, the name comes first.
    const bool named = reason.rfind(MediaInputName(fileName), 0) == 0;
    std::fprintf(stderr, "play: %s%s%s (skipped)\n", playlist.Counter().c_str(),
                 named ? "" : (fileName + ": ").c_str(), reason.c_str());
  };
  // Opens the entry at Index, or when it cannot be opened (told with its
  // reason) the ones after it; false when none could be.
  const auto openEntry = [&](int index) {
    for (int tried = 0; index != kst::TPlaylist::kNone && tried < list.Count(); ++tried) {
      list.SetCurrent(index);
      if (playlist.Counted()) console.PrintLine(playlist.StartLine());
      const std::string fileName = list.Entry(index).Path;
      if (openFile(fileName)) return true;
      if (signals.Received()) return false;
      tellSkipped(index, WithoutLineEnd(player.LastError()));
      index = list.NextIndex(false);
    }
    return false;
  };
  if (!openEntry(list.NextIndex(false))) return signals.Received() ? 128 + signals.Received() : 1;
  const TKeyTerminal keyTerminal(options);
  TRawTerminal raw;
  std::optional<TKeyReader> keys;
  if (keyTerminal.Fd() >= 0 && raw.Enter(keyTerminal.Fd())) keys.emplace(keyTerminal.Fd());
  TKeyTarget keyTarget{player, end, status, console, MediaInputName(list.Entry(list.Current()).Path),
                       !IsStandardInput(list.Entry(list.Current()).Path), loopA};
  const auto start = Clock::now();
  auto statusDue = start;
  // The entry that plays on from the open one's end with no gap (QueueNext):
  // queued as soon as an entry plays. kNone: none is. One that must start
  // elsewhere than at its beginning (--seek) or that comes on standard
  // input is opened the usual way at the end instead.
  int queued = kst::TPlaylist::kNone;
  // A queued entry that could not be opened, and why; the loop goes on past it.
  int queuedFailed = kst::TPlaylist::kNone;
  std::string queuedFailure;
  const auto queueNext = [&] {
    queued = kst::TPlaylist::kNone;
    const int next = list.NextIndex(true);
    if (next == kst::TPlaylist::kNone || options.SeekSeconds || IsStandardInput(list.Entry(next).Path)) return;
    prepareOpen();
    if (player.QueueNext(MediaInputName(list.Entry(next).Path))) queued = next;
  };
  // The entry now playing is the current one: what the keys act on.
  const auto entryBegun = [&] {
    const std::string& fileName = list.Entry(list.Current()).Path;
    keyTarget.InputName = MediaInputName(fileName);
    keyTarget.CanSeek = !IsStandardInput(fileName);
    queueNext();
  };
  // This command opens with Open, which tells no result: a result is the
  // queued entry's, at the switch to it (after the ended file's End and the
  // queued file's OnFileOpen) or when it could not be opened.
  player.OnOpenResult = [&](kst::TCustomPlayer*, bool opened) {
    const int index = std::exchange(queued, kst::TPlaylist::kNone);
    if (index == kst::TPlaylist::kNone) return;
    if (!opened) {
      queuedFailed = index;
      queuedFailure = WithoutLineEnd(player.LastError());
      wake.Wake();
      return;
    }
    // As an entry opened by this command begins: announced, its options set,
    // its end watched afresh (the ended file's End no longer counts).
    list.SetCurrent(index);
    end.Reset();
    end.FileOpened(status.DurationUs);
    status.PositionUs = kst::kNoValue;
    loopA = -1;
    if (playlist.Counted()) console.PrintLine(playlist.StartLine());
    applyOpened();
    entryBegun();
    statusDue = Clock::now();
  };
  // Closes the open file for another entry.
  const auto closeEntry = [&] {
    queued = kst::TPlaylist::kNone;
    // The stop's own report is served before the next file's begin.
    player.Stop(true);
    kst::CheckSynchronize();
    end.Reset();
    status.PositionUs = kst::kNoValue;
    status.DurationUs = 0;
    loopA = -1;
  };
  // The one step from an entry to the next: when it ended (Direction 0) or
  // on an entry key (+1, -1). False when the list is over.
  const auto advance = [&](int direction) {
    const int index = direction < 0 ? list.PreviousIndex() : list.NextIndex(direction == 0);
    if (index == kst::TPlaylist::kNone) {
      if (direction == 0) return false;
      console.PrintLine(direction > 0 ? "list: no next entry" : "list: no previous entry");
      return true;
    }
    closeEntry();
    if (!openEntry(index)) return false;
    entryBegun();
    return true;
  };
  // A queued entry that could not be opened: told as when it fails to open
  // the usual way, and the one after it opened the usual way.
  const auto passFailed = [&] {
    const int index = std::exchange(queuedFailed, kst::TPlaylist::kNone);
    closeEntry();
    list.SetCurrent(index);
    if (playlist.Counted()) console.PrintLine(playlist.StartLine());
    tellSkipped(index, queuedFailure);
    if (!openEntry(list.NextIndex(false))) return false;
    entryBegun();
    return true;
  };

  std::optional<Clock::time_point> quitAt;
  if (options.QuitAfterSeconds)
    quitAt = start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(*options.QuitAfterSeconds));
  entryBegun();
  bool quit = false;
  std::vector<TKey> typed;
  for (;;) {
    kst::CheckSynchronize();
    const auto now = Clock::now();
    if (quit || signals.Received() || end.Stopped()) break;
    if (quitAt && now >= *quitAt) break;
    if (queuedFailed != kst::TPlaylist::kNone) {
      if (!passFailed()) break;
      statusDue = Clock::now();
      continue;
    }
    // At the end of an entry with one queued, the switch to it comes (or its failure).
    if ((end.Over(now) && queued == kst::TPlaylist::kNone) || keyTarget.Skip != 0) {
      if (!advance(std::exchange(keyTarget.Skip, 0))) break;
      statusDue = Clock::now();
      continue;
    }
    auto deadline = now + std::chrono::milliseconds(end.Ending() ? 50 : 500);
    if (quitAt && *quitAt < deadline) deadline = *quitAt;
    if (snapshot) snapshot->Poll(player, deadline);
    if (console.HasStatusLine()) {
      if (now >= statusDue) {
        if (options.Stats) statusStats.Update(player.GetStatistics(), status);
        showStatus();
        statusDue = now + kStatusInterval;
      }
      deadline = std::min(deadline, statusDue);
    }
    if (keys && keys->EscapeDeadline()) deadline = std::min(deadline, *keys->EscapeDeadline());
    const bool keyWaiting = WaitForWork(wake, keys, deadline);
    if (!keys) continue;
    typed.clear();
    if (keyWaiting && !keys->Read(typed)) {
      keys.reset();  // the terminal hung up
      raw.Restore();
      continue;
    }
    keys->Expire(Clock::now(), typed);
    for (const TKey key : typed)
      if ((quit = ApplyKey(key, keyTarget))) break;
    if (!typed.empty()) statusDue = Clock::now();
  }
  player.Stop(true);
  showStatus();
  console.EndStatus();
  raw.Restore();

  int exitCode = signals.Received() ? 128 + signals.Received() : 0;
  if (options.Stats) console.PrintLine("stats: " + kst::FormatStatistics(player.GetStatistics()));
  if (snapshot && !snapshot->Succeeded()) {
    if (!snapshot->Done())
      std::fprintf(stderr, "play: playback ended before %s\n",
                   kst::TimeToText(static_cast<std::int64_t>(*options.SnapshotSeconds * 1000000.0 + 0.5)).c_str());
    if (exitCode == 0) exitCode = 1;
  }
  return exitCode;
}

}  // namespace

int RunPlay(int argc, char** argv) {
  TPlayOptions options;
  if (std::optional<int> code = ParsePlayArgs(argc, argv, options)) return *code;
  try {
    return Play(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
