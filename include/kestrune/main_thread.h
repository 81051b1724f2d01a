// The hand-over to the host's user-interface thread.
//
// The component's events (except OnHook) run on the user-interface thread:
// the thread that created the first component, or the one SetMainThread
// names. Engine threads queue them; the host runs the queue by calling
// CheckSynchronize on that thread. A host must do one of:
//
//   - with an event loop: SetWakeMainThread(hook) once, where the hook (called
//     on any thread, whenever something is queued) makes the loop call
//     CheckSynchronize soon; a Qt host posts a queued call, a GLib host adds
//     an idle source, a poll loop writes to a pipe;
//   - without one: call ServeMainThreadFor(timeout) in a loop, which waits
//     for something to be queued and runs it.
//
// Engine threads never wait for the host's handlers (OnHook aside): a host
// that serves late only gets its events late. Positions that queue up while
// the host is busy are coalesced into the newest one.
#pragma once

#include <chrono>
#include <functional>

#include "kestrune/export.h"

namespace kst {

// Makes the calling thread the user-interface thread.
KESTRUNE_API void SetMainThread();
KESTRUNE_API bool IsMainThread();

// Runs everything queued for the user-interface thread; true when anything
// ran. User-interface thread only.
KESTRUNE_API bool CheckSynchronize();

// Called, from any thread, whenever something is queued. The hook must not
// block and must not run the queue itself: it only asks the event loop to
// call CheckSynchronize soon.
KESTRUNE_API void SetWakeMainThread(std::function<void()> hook);

// Waits up to Timeout for something to be queued, then runs the queue.
// User-interface thread only; for hosts without an event loop.
KESTRUNE_API void ServeMainThreadFor(std::chrono::milliseconds timeout);

}  // namespace kst
