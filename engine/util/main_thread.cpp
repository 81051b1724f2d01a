#include "engine/util/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kst {

namespace {

struct TPendingCall {
  const std::function<void()>* Fn;
  bool Done = false;
};

struct TMainThreadQueue {
  std::mutex Mutex;
  std::condition_variable Ready;  // a call was queued, or NotifyMainThread
  std::condition_variable Ran;    // a queued call has run
  std::deque<TPendingCall*> Calls;
  std::thread::id MainThread = std::this_thread::get_id();
  std::function<void()> Wake;
  bool Notified = false;
};

TMainThreadQueue& Queue() {
  static TMainThreadQueue q;
  return q;
}

}  // namespace

void SetMainThread() {
  std::lock_guard lock(Queue().Mutex);
  Queue().MainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard lock(Queue().Mutex);
  return Queue().MainThread == std::this_thread::get_id();
}

void CallOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  TMainThreadQueue& q = Queue();
  TPendingCall call{&fn};
  std::function<void()> wake;
  {
    std::lock_guard lock(q.Mutex);
    q.Calls.push_back(&call);
    wake = q.Wake;
  }
  q.Ready.notify_all();
  if (wake) wake();
  std::unique_lock lock(q.Mutex);
  q.Ran.wait(lock, [&] { return call.Done; });
}

bool CheckSynchronize() {
  TMainThreadQueue& q = Queue();
  bool any = false;
  for (;;) {
    TPendingCall* call = nullptr;
    {
      std::lock_guard lock(q.Mutex);
      if (q.Calls.empty()) break;
      call = q.Calls.front();
      q.Calls.pop_front();
    }
    // A handler's exception must not leave its caller blocked for ever.
    try {
      (*call->Fn)();
    } catch (...) {
    }
    {
      std::lock_guard lock(q.Mutex);
      call->Done = true;
    }
    q.Ran.notify_all();
    any = true;
  }
  return any;
}

void SetWakeMainThread(std::function<void()> hook) {
  std::lock_guard lock(Queue().Mutex);
  Queue().Wake = std::move(hook);
}

void ServeMainThreadFor(std::chrono::milliseconds timeout) {
  TMainThreadQueue& q = Queue();
  {
    std::unique_lock lock(q.Mutex);
    q.Ready.wait_for(lock, timeout, [&] { return !q.Calls.empty() || q.Notified; });
    q.Notified = false;
  }
  CheckSynchronize();
}

void ServeUntil(const std::function<bool()>& done) {
  TMainThreadQueue& q = Queue();
  if (!IsMainThread()) {
    // The change comes with a NotifyMainThread under the queue's lock, so
    // checking Done under it loses no wake-up.
    std::unique_lock lock(q.Mutex);
    q.Ready.wait(lock, [&] { return done(); });
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(q.Mutex);
      q.Ready.wait(lock, [&] { return !q.Calls.empty() || q.Notified || done(); });
      q.Notified = false;
    }
    CheckSynchronize();
    if (done()) return;
  }
}

void NotifyMainThread() {
  {
    std::lock_guard lock(Queue().Mutex);
    Queue().Notified = true;
  }
  Queue().Ready.notify_all();
}

}  // namespace kst
