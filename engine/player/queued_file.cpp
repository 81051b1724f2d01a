// The next file of a list: opened ahead on a thread of its own, its sound
// armed to follow on the running device, and switched to on the play thread
// when the open file ends.
//
// Order of locks: queueMutex_ before playbackGuard_; the audio callback
// takes neither (the hand-over only sets a word and ends the play loop).
#include "engine/player/queued_file.h"

#include <exception>
#include <system_error>
#include <utility>

#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/player/player_core.h"
#include "engine/player/stream_list.h"
#include "engine/probe/chapter_list.h"

namespace kst {

// ---- The held host

bool THeldHost::Release() {
  std::vector<TLine> lines;
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    lines.swap(lines_);
  }
  bool errorLogged = false;
  for (const TLine& line : lines) {
    if (line.ErrorOnly) {
      target_.SetLastError(line.Text);
      continue;
    }
    target_.Log(line.Kind, line.Text, line.SetLastError);
    errorLogged = errorLogged || line.Kind == ltError;
  }
  return errorLogged;
}

void THeldHost::Log(TLogType kind, const std::string& message, bool setLastError) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      lines_.push_back({false, kind, setLastError, message});
      return;
    }
  }
  target_.Log(kind, message, setLastError);
}

void THeldHost::SetLastError(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      lines_.push_back({true, ltError, true, text});
      return;
    }
  }
  target_.SetLastError(text);
}

TQueuedEngine MakeQueuedEngine(IPlaybackHost& target, const TPlaybackOptions& options) {
  TQueuedEngine queued;
  queued.Holder = std::make_shared<TQueuedEngine::THolder>(target);
  queued.Holder->Engine = TPlaybackEngine::Create(queued.Holder->Host, options);
  if (!queued.Holder->Engine) return queued;
  queued.Engine = std::shared_ptr<TPlaybackEngine>(queued.Holder, queued.Holder->Engine.get());
  // Its sound waits for the running device, or for one of its own at the switch.
  queued.Engine->Audio().DeferDevice();
  return queued;
}

// ---- The component's queue

bool TPlayerCore::QueueNext(const std::string& fileName) {
  THoldEvents hold(events_);
  if (!Opened() || stopping_.load()) return false;
  // A later call replaces it; an empty name only clears it.
  DiscardQueued();
  if (fileName.empty()) return true;
  TPlaybackOptions options;
  const bool valid = MakeOptions(fileName, HostWindow(), options);
  // The stream wishes and files offered hold for the next file, as for an Open.
  owner_.WantedAudioStream = 0;
  owner_.WantedVideoStream = 0;
  owner_.WantedSubtitleStream = -1;
  owner_.SubtitleFiles.clear();
  if (!valid) return false;
  auto queued = std::make_unique<TQueued>();
  queued->Name = fileName;
  queued->Opened = MakeQueuedEngine(HostSeam(), options);
  const std::shared_ptr<TPlaybackEngine> engine = queued->Opened.Engine;
  // Reading waits until the file is described, as for an Open.
  if (!engine || !engine->Start(true)) {
    // Told as a file that cannot be opened, once the open one has ended.
    queued->State = TQueued::Failed;
    queued->Opened.Engine.reset();
  }
  std::lock_guard lock(queueMutex_);
  const std::int64_t serial = queued->Serial = ++queueSerial_;
  const bool failed = queued->State == TQueued::Failed;
  queued_ = std::move(queued);
  if (failed) {
    if (fileEnded_) TellQueuedFailure();
    return true;
  }
  try {
    queueOpener_ = std::thread([this, raw = engine.get(), serial] { QueuedOpened(serial, raw->WaitOpened()); });
  } catch (const std::system_error&) {
    queued_.reset();
    Log(ltError, "Could not start a thread to open the file.", true);
    return false;
  }
  return true;
}

std::string TPlayerCore::QueuedNext() const {
  std::lock_guard lock(queueMutex_);
  return queued_ && !queued_->FailureTold ? queued_->Name : std::string();
}

void TPlayerCore::QueuedOpened(std::int64_t serial, bool success) {
  std::shared_ptr<TPlaybackEngine> engine;
  {
    std::lock_guard lock(queueMutex_);
    if (!queued_ || queued_->Serial != serial) return;
    engine = queued_->Opened.Engine;
  }
  std::vector<TStreamInfo> streams;
  std::vector<TChapter> chapters;
  std::int64_t duration = -1;
  if (success) {
    // Nothing reads the input yet: its streams are listed as an Open lists them.
    try {
      streams = ListStreams(*engine->Input(), engine->SubtitleFiles());
    } catch (const std::exception&) {
      success = false;
    }
    const TTimeLine& timeLine = engine->TimeLine();
    duration = timeLine.ImageSequence ? 0 : timeLine.DurationUs;
    chapters = ReadChapters(*engine->Input(), timeLine.StartUs);
  }
  // It reads ahead: its first sound is decoded before the open file ends.
  if (success) engine->StartReading();
  std::lock_guard lock(queueMutex_);
  if (!queued_ || queued_->Serial != serial) return;
  queued_->State = success ? TQueued::Ready : TQueued::Failed;
  queued_->Streams = std::move(streams);
  queued_->Chapters = std::move(chapters);
  queued_->DurationUs = duration;
  const bool armed = success && ArmQueued();
  if (!fileEnded_) return;
  // The open file ended while this one was opening.
  if (!success) {
    TellQueuedFailure();
  } else if (!armed) {
    std::lock_guard guard(playbackGuard_);
    if (playback_) RequestSwitch(*playback_);
  }
}

bool TPlayerCore::ArmQueued() {
  std::lock_guard guard(playbackGuard_);
  if (!playback_ || stopping_.load() || !queued_ || !queued_->Opened.Engine) return false;
  TPlaybackEngine& current = *playback_;
  // Moving pictures end after the sound: the switch waits for the pictures' end.
  if (current.Clock().MovingPictures()) return false;
  return current.Audio().ArmFollower(queued_->Opened.Engine->Audio(), [this, &current] { RequestSwitch(current); });
}

void TPlayerCore::RequestSwitch(TPlaybackEngine& current) {
  // One quit per switch asked for: the end and the sound's hand-over may both
  // ask at once, and a second quit would end the loop that stays at the end
  // when the queue was cleared meanwhile (SwitchToQueued).
  if (switchWanted_.exchange(true)) return;
  current.Quit();
}

void TPlayerCore::NoteFileEnded() {
  std::lock_guard lock(queueMutex_);
  fileEnded_ = true;
}

void TPlayerCore::QueuedFileEnded() {
  std::lock_guard lock(queueMutex_);
  // The host sought (or jumped to a chapter) on hearing psEnd: a new end comes.
  if (!fileEnded_) return;
  if (!queued_ || queued_->State == TQueued::Opening) return;  // decided once it has opened
  if (queued_->State == TQueued::Failed) {
    TellQueuedFailure();
    return;
  }
  std::lock_guard guard(playbackGuard_);
  if (!playback_) return;
  // The sound's hand-over switches, once the last sample is out.
  TAudioOutput& sound = playback_->Audio();
  if (sound.FollowerArmed() && !playback_->Clock().MovingPictures()) return;
  RequestSwitch(*playback_);
}

void TPlayerCore::TellQueuedFailure() {
  if (queued_->FailureTold) return;
  queued_->FailureTold = true;
  // The reason (an ltError line, kept as the last error) comes after psEnd,
  // then the result; the host moves on from there.
  const bool logged = queued_->Opened.Holder && queued_->Opened.Host().Release();
  // An open that fails only keeps its reason as the last error: the host
  // hears it as a line too, since no Open call returns it here.
  if (!logged) {
    const std::string why = LastError();
    Log(ltError, why.empty() ? queued_->Name + ": cannot be opened" : why, true);
  }
  events_.PostOpenResult(-queued_->Serial, false);
}

void TPlayerCore::DiscardQueued() {
  std::unique_ptr<TQueued> queued;
  std::thread opener;
  {
    std::lock_guard lock(queueMutex_);
    queued.swap(queued_);
    opener.swap(queueOpener_);
  }
  // An open under way gives up at its next check.
  if (queued && queued->Opened.Engine) queued->Opened.Engine->Control().Abort();
  if (opener.joinable()) opener.join();
  // Its sound lets the device go (disarmed) as its stream closes.
  if (queued && queued->Opened.Engine) queued->Opened.Engine->Close();
}

TPlaybackEngine* TPlayerCore::SwitchToQueued(TPlaybackEngine& running) {
  if (!switchWanted_.exchange(false)) return nullptr;
  std::unique_ptr<TQueued> next;
  std::thread opener;
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_.load()) return nullptr;
    // The host replaced or cleared the queue after the switch was asked for:
    // the ended file stays open at its end, as with nothing queued (a file
    // queued anew switches once it has opened, the end being kept).
    if (!queued_ || queued_->State != TQueued::Ready) return &running;
    next.swap(queued_);
    opener.swap(queueOpener_);
    fileEnded_ = false;
  }
  // Its last step was to mark the file ready.
  if (opener.joinable()) opener.join();
  // The ended file's end, once, before anything of the next one.
  if (PlayState() != psEnd) ReportState(psEnd);
  std::shared_ptr<TPlaybackEngine> ended;
  {
    std::lock_guard guard(playbackGuard_);
    ended = playback_;
  }
  // The ended engine closes (the probe lets go of its input first); its
  // sound, handed over, leaves the device to the next one. It stays the open
  // file meanwhile, so the host never sees no file between the two.
  DetachProbe();
  if (ended) ended->Close();
  const std::shared_ptr<TPlaybackEngine> engine = next->Opened.Engine;
  // No hand-over reached it (other formats, pictures, no sound before it):
  // its device is opened now, as an Open at the end would; before the host
  // can reach the engine (a stream switch).
  engine->Audio().OpenDeferredDevice();
  {
    std::unique_lock guard(playbackGuard_);
    if (ended) lastStatistics_ = ended->Statistics();
    if (stopping_.load()) {
      // Stop came meanwhile: the ended engine is closed, the next one goes.
      guard.unlock();
      engine->Close();
      return nullptr;
    }
    playback_ = engine;
    playingSerial_ = next->Serial;
    streams_ = std::move(next->Streams);
    chapters_ = std::move(next->Chapters);
    chapterJumpUs_ = -1;
    durationUs_ = next->DurationUs;
    snapshot_->Reset();
  }
  if (ended) ended->CloseSurface();
  ended.reset();
  position_.store(-1, std::memory_order_relaxed);
  try {
    probe_.Attach(engine->Input());
  } catch (const EProbeError& e) {
    Log(ltError, e.what(), false);
  }
  // Its lines go to the host from here on, the held ones first.
  next->Opened.Host().Release();
  engine->NoteOpenReturned();
  // OnFileOpen and OnOpenResult(true), on the user-interface thread, before
  // the psPlay the play thread reports next.
  events_.PostOpenResult(-next->Serial, true);
  return engine.get();
}

void TPlayerCore::CompleteQueued(std::int64_t serial, bool success) {
  if (!success) {
    bool current = false;
    {
      std::lock_guard lock(queueMutex_);
      current = queued_ && queued_->Serial == serial;
    }
    // The failed engine goes; the host moves on from its result.
    if (current) DiscardQueued();
  } else {
    std::shared_ptr<TPlaybackEngine> engine;
    {
      std::lock_guard guard(playbackGuard_);
      if (playingSerial_ == serial) engine = playback_;
    }
    // Not once it was stopped meanwhile: there is no file to describe.
    if (engine) {
      inOpen_ = true;
      ReportFileOpened(*engine);
      inOpen_ = false;
      // Its surface was made as it started, at the ended file's size: it
      // takes the one the host gave now, as an Open's would.
      std::lock_guard guard(playbackGuard_);
      if (playback_ == engine) engine->PostHostResize(0, 0);
    }
  }
  if (owner_.OnOpenResult && !silenced_.load()) {
    try {
      owner_.OnOpenResult(&owner_, success);
    } catch (const std::exception& e) {
      Log(ltError, std::string("An event handler failed: ") + e.what(), false);
    }
  }
}

}  // namespace kst
