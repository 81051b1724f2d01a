// THostEvents: the component's events on their way to the user-interface
// thread. Engine threads post and go on; the user-interface thread serves
// them in the order they were posted when the host runs CheckSynchronize.
//
// Why a queue of the component's own: no engine thread may wait for a host
// that is busy (the sound and the pictures would stop with it). A log line is
// kept until it is served; a position waits for its handler only up to a
// bound, and while one is still waiting to be served a newer one takes its
// place (keeping its place in the order, so the last position still comes
// before psEnd). The queues keep their capacity: posting a position once per
// picture allocates nothing.
//
// A serve may nest (a handler calls Stop, which returns once psStop is
// served): the nested serve goes on from where the outer one stands. While
// the component is inside an operation of its own (Hold), serving is put off
// until the operation ends, so no handler runs half-way through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/util/main_thread.h"
#include "kestrune/types.h"

namespace kst {

struct THostEvent {
  enum TKind { LogLine, StateChange, PositionReport, OpenResult };
  TKind Kind = LogLine;
  TLogType LogType = ltInfo;
  TPlayState State = psPlay;
  std::int64_t Value = 0;  // position (µs) or open serial
  std::uint64_t Serial = 0;  // position: its number, for the wait
  bool Success = false;    // open result
  std::string Text;        // log line
};

class THostEvents final : public IMainThreadClient {
 public:
  // Deliver runs one event's handler on the user-interface thread.
  explicit THostEvents(std::function<void(const THostEvent&)> deliver);
  ~THostEvents();
  THostEvents(const THostEvents&) = delete;
  THostEvents& operator=(const THostEvents&) = delete;

  // ---- Any thread
  void PostLog(TLogType type, std::string text);
  void PostState(TPlayState state);
  void PostOpenResult(std::int64_t serial, bool success);
  // Posts a position and waits until its handler ran, up to Bound. Only a
  // host that served the previous position is waited for: one that is busy
  // gets the newest position once it serves again.
  void PostPosition(std::int64_t positionUs, std::chrono::milliseconds bound);

  // ---- User-interface thread (THoldEvents calls Hold and Release there only)
  // Runs what is queued, unless the component holds.
  void Serve();
  // The component's operations hold serving while they run; the outermost
  // release serves what came meanwhile (on the user-interface thread), so
  // what an operation logged reaches the host before it returns.
  void Hold();
  void Release();
  // Serves now although the component holds (a point inside an operation
  // where handlers may run: Open before OnFileOpen).
  void ServeHeld();
  // Nothing more is served (the component is going).
  void Close();

 private:
  void ServeOnMainThread() override { Serve(); }
  void Post(THostEvent event);
  void Run();

  std::function<void(const THostEvent&)> deliver_;
  std::mutex mutex_;
  std::condition_variable positionServed_;
  std::vector<THostEvent> pending_;  // guarded by mutex_
  std::vector<THostEvent> batch_;    // user-interface thread
  std::size_t cursor_ = 0;           // the next event of batch_ to serve
  // The queued position that newer ones replace; -1: none queued.
  std::ptrdiff_t positionSlot_ = -1;
  std::uint64_t positionsPosted_ = 0;  // guarded by mutex_
  std::uint64_t positionsServed_ = 0;  // guarded by mutex_
  bool closed_ = false;                // guarded by mutex_
  // The component is inside an operation on the user-interface thread,
  // which serves nothing until it ends: a position is not waited for.
  bool held_ = false;  // guarded by mutex_
  // User-interface thread only.
  int holds_ = 0;
};

// Holds the component's events for the length of a scope.
// Holds the component's events for the length of a scope; off the
// user-interface thread (an operation a host calls from a worker) nothing is
// served there anyway.
class THoldEvents {
 public:
  explicit THoldEvents(THostEvents& events) : events_(events), held_(IsMainThread()) {
    if (held_) events_.Hold();
  }
  ~THoldEvents() {
    if (held_) events_.Release();
  }
  THoldEvents(const THoldEvents&) = delete;
  THoldEvents& operator=(const THoldEvents&) = delete;

 private:
  THostEvents& events_;
  bool held_;
};

}  // namespace kst
