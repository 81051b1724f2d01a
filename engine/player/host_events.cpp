#include "engine/player/host_events.h"

#include <utility>

namespace kst {

THostEvents::THostEvents(std::function<void(const THostEvent&)> deliver) : deliver_(std::move(deliver)) {
  // Room for a burst of log lines and positions: no allocation in steady play.
  pending_.reserve(64);
  batch_.reserve(64);
}

THostEvents::~THostEvents() { Close(); }

void THostEvents::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    positionSlot_ = -1;
  }
  positionServed_.notify_all();
  UnscheduleOnMainThread(*this);
}

void THostEvents::Post(THostEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_.push_back(std::move(event));
  }
  ScheduleOnMainThread(*this);
}

void THostEvents::PostLog(TLogType type, std::string text) {
  THostEvent event;
  event.Kind = THostEvent::LogLine;
  event.LogType = type;
  event.Text = std::move(text);
  Post(std::move(event));
}

void THostEvents::PostState(TPlayState state) {
  THostEvent event;
  event.Kind = THostEvent::StateChange;
  event.State = state;
  Post(std::move(event));
}

void THostEvents::PostOpenResult(std::int64_t serial, bool success) {
  THostEvent event;
  event.Kind = THostEvent::OpenResult;
  event.Value = serial;
  event.Success = success;
  Post(std::move(event));
}

void THostEvents::PostPosition(std::int64_t positionUs, std::chrono::milliseconds bound) {
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (positionSlot_ >= 0) {
      // The host has not served the last one: it gets this one instead.
      pending_[static_cast<std::size_t>(positionSlot_)].Value = positionUs;
      return;
    }
    THostEvent event;
    event.Kind = THostEvent::PositionReport;
    event.Value = positionUs;
    event.Serial = mine = ++positionsPosted_;
    positionSlot_ = static_cast<std::ptrdiff_t>(pending_.size());
    pending_.push_back(std::move(event));
  }
  ScheduleOnMainThread(*this);
  if (IsMainThread()) return;  // a host that reports to itself cannot wait for itself
  std::unique_lock lock(mutex_);
  positionServed_.wait_for(lock, bound, [&] { return positionsServed_ >= mine || closed_ || held_; });
}

void THostEvents::Hold() {
  if (holds_++ > 0) return;
  {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  positionServed_.notify_all();
}

void THostEvents::Release() {
  if (--holds_ > 0) return;
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  Run();
}

void THostEvents::Serve() {
  // Put off: the outermost Release serves.
  if (holds_ > 0) return;
  Run();
}

void THostEvents::ServeHeld() { Run(); }

void THostEvents::Run() {
  // A handler may reach a serve again (Stop returning after psStop, Open
  // telling the host what the closing file said): the nested serve goes on
  // where the outer one stands, so the order holds either way.
  for (;;) {
    if (cursor_ == batch_.size()) {
      batch_.clear();
      cursor_ = 0;
      std::lock_guard lock(mutex_);
      if (closed_ || pending_.empty()) return;
      batch_.swap(pending_);
      positionSlot_ = -1;
    }
    // Moved out: a nested serve may refill the batch under this handler.
    const THostEvent event = std::move(batch_[cursor_++]);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    deliver_(event);
    if (event.Kind == THostEvent::PositionReport) {
      {
        std::lock_guard lock(mutex_);
        if (event.Serial > positionsServed_) positionsServed_ = event.Serial;
      }
      positionServed_.notify_all();
    }
  }
}

}  // namespace kst
