// Waiting for an engine thread from any thread, the user-interface thread
// included: the thread waited for may itself be blocked handing a call over
// to the user-interface thread (a log message, a position report), so that
// thread must keep serving hand-overs while it waits.
#pragma once

#include <functional>

namespace kst {

// Runs BlockingCall (a thread join, closing the audio device). On the
// user-interface thread it runs on a helper thread while this one serves
// queued calls until it has returned; on any other thread it simply runs.
void WaitServingMainThread(const std::function<void()>& blockingCall);

}  // namespace kst
