// The engine's own main-thread queue. Engine threads hand calls to the
// user-interface thread (the thread that created the first component) and
// block until they have run; that thread runs them in CheckSynchronize,
// which hosts call from their event loop when the wake-up hook fires, and
// which the engine's own waits (the opening wait, Stop's join) call too.
#pragma once

#include <chrono>
#include <functional>

namespace kst {

// Makes the calling thread the user-interface thread.
void SetMainThread();
bool IsMainThread();

// Runs Fn on the user-interface thread and returns after it has run: at
// once when called there, otherwise queued (and the wake-up hook called).
void CallOnMainThread(const std::function<void()>& fn);

// Runs every queued call; true when at least one ran. User-interface thread only.
bool CheckSynchronize();

// Called, from any thread, whenever a call is queued. The host makes its
// event loop call CheckSynchronize soon (a Qt window posts a queued call).
void SetWakeMainThread(std::function<void()> hook);

// Waits up to Timeout for a queued call (runs them) or Notify; used by waits
// of the user-interface thread that must keep serving hand-overs.
void ServeMainThreadFor(std::chrono::milliseconds timeout);
// Wakes a ServeMainThreadFor early (e.g. a thread the main thread joins ended).
void NotifyMainThread();

// Waits until Done holds, on any thread. On the user-interface thread it
// serves hand-overs meanwhile: the thread that makes Done true may be
// waiting for one. Whoever makes Done true calls NotifyMainThread after it.
void ServeUntil(const std::function<bool()>& done);

}  // namespace kst
