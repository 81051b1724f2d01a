#include "engine/util/main_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kst {

namespace {

// A queued call: either a poster waits for it (Waiter set, Fn borrowed from
// the poster's frame) or it was posted and forgotten (Owned holds it).
struct TPendingCall {
  const std::function<void()>* Fn = nullptr;
  bool Done = false;
};

struct TQueuedCall {
  TPendingCall* Waiter = nullptr;
  std::function<void()> Owned;
};

struct TMainThreadQueue {
  std::mutex Mutex;
  std::condition_variable Ready;  // a call was queued, or NotifyMainThread
  std::condition_variable Ran;    // a queued call has run
  std::deque<TQueuedCall> Calls;
  // Clients to serve; the batch being served (its capacity kept), and the
  // batches of serves nested in a client's own (a wait it makes).
  std::vector<IMainThreadClient*> Clients;
  std::vector<IMainThreadClient*> Serving;
  std::vector<std::vector<IMainThreadClient*>*> Batches;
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
    q.Calls.push_back(TQueuedCall{&call, {}});
    wake = q.Wake;
  }
  q.Ready.notify_all();
  if (wake) wake();
  std::unique_lock lock(q.Mutex);
  q.Ran.wait(lock, [&] { return call.Done; });
}

void PostToMainThread(std::function<void()> fn) {
  TMainThreadQueue& q = Queue();
  std::function<void()> wake;
  {
    std::lock_guard lock(q.Mutex);
    q.Calls.push_back(TQueuedCall{nullptr, std::move(fn)});
    wake = q.Wake;
  }
  q.Ready.notify_all();
  if (wake) wake();
}

void ScheduleOnMainThread(IMainThreadClient& client) {
  TMainThreadQueue& q = Queue();
  std::function<void()> wake;
  {
    std::lock_guard lock(q.Mutex);
    for (IMainThreadClient* c : q.Clients)
      if (c == &client) return;
    q.Clients.push_back(&client);
    wake = q.Wake;
  }
  q.Ready.notify_all();
  if (wake) wake();
}

void UnscheduleOnMainThread(IMainThreadClient& client) {
  TMainThreadQueue& q = Queue();
  std::lock_guard lock(q.Mutex);
  std::erase(q.Clients, &client);
  // A client that goes while a batch holding it is served is skipped.
  for (std::vector<IMainThreadClient*>* batch : q.Batches)
    for (IMainThreadClient*& c : *batch)
      if (c == &client) c = nullptr;
}

namespace {

// Serves the scheduled clients once each; true when there were any. A
// client's serve may reach CheckSynchronize again (a wait of its own): the
// nested call serves the clients scheduled since, in a batch of its own.
bool ServeClients(TMainThreadQueue& q) {
  std::unique_lock lock(q.Mutex);
  if (q.Clients.empty()) return false;
  std::vector<IMainThreadClient*> nested;
  std::vector<IMainThreadClient*>& batch = q.Batches.empty() ? q.Serving : nested;
  batch.swap(q.Clients);
  q.Batches.push_back(&batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    IMainThreadClient* client = batch[i];
    if (!client) continue;
    lock.unlock();
    try {
      client->ServeOnMainThread();
    } catch (...) {
    }
    lock.lock();
  }
  q.Batches.pop_back();
  batch.clear();
  return true;
}

}  // namespace

bool CheckSynchronize() {
  TMainThreadQueue& q = Queue();
  bool any = ServeClients(q);
  for (;;) {
    TQueuedCall call;
    {
      std::lock_guard lock(q.Mutex);
      if (q.Calls.empty()) break;
      call = std::move(q.Calls.front());
      q.Calls.pop_front();
    }
    // The component reports its handlers' exceptions itself; whatever else
    // throws must not leave a waiting caller blocked for ever.
    try {
      if (call.Waiter)
        (*call.Waiter->Fn)();
      else
        call.Owned();
    } catch (...) {
    }
    if (call.Waiter) {
      {
        std::lock_guard lock(q.Mutex);
        call.Waiter->Done = true;
      }
      q.Ran.notify_all();
    }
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
    q.Ready.wait_for(lock, timeout, [&] { return !q.Calls.empty() || !q.Clients.empty() || q.Notified; });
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
      q.Ready.wait(lock, [&] { return !q.Calls.empty() || !q.Clients.empty() || q.Notified || done(); });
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
