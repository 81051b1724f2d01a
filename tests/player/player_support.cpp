/*
 * Records a player's events as a list of entries tagged with their thread, and gives tests a wait
 * during which those events can arrive. Attach installs handlers that append through Add; the
 * queries read the same list. One mutex guards it and is held only inside each call, so a handler
 * may query the recorder once its own entry is added.
 */
#include "player/player_support.h"

#include <stdlib.h>

#include <algorithm>

#include "engine/util/main_thread.h"

namespace kst::test {

void UseHeadlessSdl() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  // Overwrite is 0, so a test that forces another driver must set "dummy" back itself: a later
  // call here would keep the forced one.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog) {
  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  // The condition is tested before the deadline, so one that already holds returns true without
  // serving anything. One that never holds turns the call into a timed wait, e.g. 300 ms in slices
  // of 10.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ServeMainThreadFor(std::chrono::milliseconds(10));
  }
  return true;
}

void TEventRecorder::Attach(TCustomPlayer& player) {
  // The handlers capture this recorder by pointer, so it must outlive every event they receive.
  player.OnFileOpen = [this](TCustomPlayer*, std::int64_t duration, int width, int height, int& screenWidth,
                             int& screenHeight) {
    Add({ekFileOpen, std::this_thread::get_id(), duration, std::to_string(width) + "x" + std::to_string(height)});
    // Runs after Add has released the mutex, which is not recursive.
    if (OnFileOpenHook) OnFileOpenHook(duration, width, height, screenWidth, screenHeight);
  };
  player.OnState = [this](TCustomPlayer*, TPlayState state) {
    Add({ekState, std::this_thread::get_id(), state, {}});
  };
  player.OnPosition = [this](TCustomPlayer*, std::int64_t pts) {
    Add({ekPosition, std::this_thread::get_id(), pts, {}});
  };
  player.OnLog = [this](TCustomPlayer*, TLogType kind, const std::string& text) {
    Add({ekLog, std::this_thread::get_id(), kind, text});
  };
}

void TEventRecorder::Add(TEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<TEventRecorder::TEntry> TEventRecorder::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t TEventRecorder::Count(TKind kind) const {
  std::lock_guard lock(mutex_);
  return std::count_if(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Kind == kind; });
}

std::size_t TEventRecorder::CountState(TPlayState state) const {
  std::lock_guard lock(mutex_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const TEntry& e) { return e.Kind == ekState && e.Value == state; });
}

std::size_t TEventRecorder::CountLog(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const TEntry& e) { return e.Kind == ekLog && e.Text == text; });
}

int TEventRecorder::FindState(TPlayState state, std::size_t from) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < entries_.size(); ++i)
    if (entries_[i].Kind == ekState && entries_[i].Value == state) return static_cast<int>(i);
  // Also the result when from is past the end.
  return -1;
}

std::vector<std::int64_t> TEventRecorder::Positions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> out;
  for (const TEntry& e : entries_)
    if (e.Kind == ekPosition) out.push_back(e.Value);
  return out;
}

void TEventRecorder::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace kst::test
