// TControl: the words every engine thread of one open file steers by (close,
// pause, a seek asked for, the seeks carried out, the end of the input) and
// the one condition they wait on for a change of them, or for room in the
// packet queues. Whoever changes a word notifies; nothing polls.
//
// The words are atomics, read without the lock as hints; the waits check
// them under the lock, and the writers change pause and seek under it, so no
// change slips between a check and its wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kst {

// A seek as asked for: the target (µs, the file's own time line), precise or
// to the keyframe, and the request's number (a newer request replaces it).
struct TSeekRequest {
  std::int64_t TargetUs = 0;
  bool Precise = true;
  std::uint32_t Serial = 0;
};

class TControl {
 public:
  TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Wakes every engine thread waiting here, and the user-interface thread
  // when it waits (a pause waiting for a seek serves hand-overs meanwhile).
  void Notify();
  // Wakes the engine threads only: room in a queue concerns no one else.
  void NotifyEngine();
  // Sleeps until Ready holds (checked under the lock).
  template <typename Pred>
  void Wait(Pred ready) {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, ready);
  }
  // The same, for at most Timeout; whether Ready holds.
  template <typename Pred>
  bool WaitFor(std::chrono::milliseconds timeout, Pred ready) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, timeout, ready);
  }

  // The file is closing: every thread leaves its loop. Set once.
  void Abort();
  bool Aborting() const { return abort_.load(std::memory_order_relaxed) != 0; }

  bool Paused() const { return paused_.load(std::memory_order_relaxed) != 0; }
  void SetPaused(bool paused);

  // Any thread: asks for a seek. A request the read thread has not taken
  // yet is replaced, so repeated requests (a held arrow key) coalesce.
  void RequestSeek(std::int64_t targetUs, bool precise);
  bool SeekRequested() const { return seekRequest_.load(std::memory_order_acquire) != 0; }
  // The request as it stands (read thread: the one to carry out). It stays
  // asked for until SeekCarriedOut.
  TSeekRequest PendingSeek();
  // Read thread: the request Done is carried out; one that came meanwhile stays.
  void SeekCarriedOut(const TSeekRequest& done);
  // Waits (serving hand-overs) until no seek is asked for or the file closes.
  void WaitSeekDone() const;

  // The seeks carried out so far: what the decoders and the presenter tell
  // positions apart by. The read thread counts one before it flushes the queues.
  int PositionSerial() const { return positionSerial_.load(std::memory_order_acquire); }
  int NewPosition() { return positionSerial_.fetch_add(1, std::memory_order_acq_rel) + 1; }

  // ---- Frame steps while paused
  // A picture is to be shown while paused: the decoders run for it although
  // paused, and the presenter shows the next picture of the current
  // position. One step waits at most: a step asked while the last is still
  // on its way is merged into it, so a held key never piles steps up.
  // Seekable: the input can seek, so the step may get its picture by a
  // precise seek when the decoder left it out (AskStepSeek).
  void RequestStep(bool seekable);
  bool StepWanted() const { return stepWanted_.load(std::memory_order_acquire); }
  // Steps were asked since the pause: a queued picture waits for the next
  // one (without steps, what was decoded before the pause is still shown).
  bool Stepping() const { return stepping_.load(std::memory_order_acquire); }
  // Presenter: a picture is shown for the step asked; false when none is asked.
  bool TakeStep() { return stepWanted_.exchange(false, std::memory_order_acq_rel); }
  // A step back's seek goes first: the step waits until it is carried out.
  void HoldStep() { stepWanted_.store(false, std::memory_order_release); }
  // Pause ended, or a seek of the host's: no step waits any more.
  void ClearSteps() {
    stepWanted_.store(false, std::memory_order_release);
    stepping_.store(false, std::memory_order_release);
  }
  // Presenter: the decoder's next picture is not the one after the picture
  // on screen (it left pictures out while it fell behind the sound, also in
  // those still inside it when the pause came, and it keeps no packets to
  // decode them again), so the step goes there by a precise seek. True when
  // that seek is to be asked: the input can seek and none was asked from
  // this position yet (a seek the input refused leaves the picture it has).
  bool AskStepSeek() {
    if (!stepMaySeek_.load(std::memory_order_acquire)) return false;
    const int from = PositionSerial();
    return stepSeekFrom_.exchange(from, std::memory_order_acq_rel) != from;
  }
  // The video and subtitle decoders work: playing, or a step waits.
  bool DecodersRun() const { return !Paused() || StepWanted(); }

  // ---- The A-B loop (µs from the file's start; the presenter jumps back
  // to A when the position reaches B). False when none is set.
  void SetLoop(std::int64_t aUs, std::int64_t bUs);
  void ClearLoop();
  bool Loop(std::int64_t& aUs, std::int64_t& bUs) const;

  // The last read found nothing more (the end, or a read error); cleared by
  // a seek. Empty queues mean the end of playback only once this is set.
  bool InputEnded() const { return inputEnded_.load(std::memory_order_relaxed); }
  void SetInputEnded(bool ended) { inputEnded_.store(ended, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::atomic<int> abort_{0};
  std::atomic<int> paused_{0};
  std::atomic<int> seekRequest_{0};
  std::atomic<std::uint32_t> seekSerial_{0};
  std::atomic<bool> seekPrecise_{true};
  std::atomic<std::int64_t> seekTarget_{0};
  std::atomic<int> positionSerial_{0};
  std::atomic<bool> inputEnded_{false};
  std::atomic<bool> stepWanted_{false};
  std::atomic<bool> stepping_{false};
  std::atomic<bool> stepMaySeek_{false};
  std::atomic<int> stepSeekFrom_{-1};  // the position serial a step's seek was last asked from
  // A and B change together: read by the play thread at each position.
  mutable std::mutex loopMutex_;
  std::int64_t loopA_ = 0;  // under loopMutex_
  std::int64_t loopB_ = -1;
};

}  // namespace kst
