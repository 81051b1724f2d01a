// The engine's side of the main-thread queue (the host's side is public:
// kestrune/main_thread.h). Engine threads post calls for the user-interface
// thread; a call either is posted and forgotten (events), or its poster
// waits for it, for ever or up to a bound. The engine's own waits on the
// user-interface thread (the opening wait, a join) serve the queue while they
// wait, since a thread they wait for may be waiting for a call.
#pragma once

#include <chrono>
#include <functional>

#include "kestrune/main_thread.h"

namespace kst {

// Runs Fn on the user-interface thread and returns after it has run: at
// once when called there, otherwise queued (and the wake-up hook called).
void CallOnMainThread(const std::function<void()>& fn);

// Queues Fn for the user-interface thread and returns at once (also when
// called there: it runs at the next CheckSynchronize, after what is queued).
void PostToMainThread(std::function<void()> fn);

// Something that serves a queue of its own on the user-interface thread:
// scheduling it queues no call object, so a thread that schedules once per
// picture allocates nothing. Serve runs at the next CheckSynchronize.
class IMainThreadClient {
 public:
  virtual void ServeOnMainThread() = 0;

 protected:
  ~IMainThreadClient() = default;
};
// Any thread. A client scheduled twice before it is served is served once.
void ScheduleOnMainThread(IMainThreadClient& client);
// User-interface thread: the client goes (before it is destroyed).
void UnscheduleOnMainThread(IMainThreadClient& client);

// Wakes a ServeMainThreadFor early (e.g. a thread the main thread joins ended).
void NotifyMainThread();

// Waits until Done holds, on any thread. On the user-interface thread it
// serves hand-overs meanwhile: the thread that makes Done true may be
// waiting for one. Whoever makes Done true calls NotifyMainThread after it.
void ServeUntil(const std::function<bool()>& done);

}  // namespace kst
