// The play thread: the open file's play loop, then the engine's shutdown and
// the last state report.
#include "engine/player/play_thread.h"

#include "engine/probe/av_probe.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {
thread_local const TPlayThread* tCurrentPlayThread = nullptr;
}  // namespace

TPlayThread::TPlayThread(TCustomPlayer& player, TPlaybackEngine& engine) : player_(player), engine_(engine) {
  // No thread to spare: Open reports it and closes the engine itself.
  if (!thread_.Start(Run, "kst-play", this)) finished_.store(true, std::memory_order_release);
}

TPlayThread::~TPlayThread() { thread_.Join(); }

int TPlayThread::Run(void* self) {
  static_cast<TPlayThread*>(self)->Execute();
  return 0;
}

bool TPlayThread::IsCurrentThread() const { return tCurrentPlayThread == this; }

void TPlayThread::WaitFor() {
  // The play thread may be blocked in a hand-over to this thread (a position
  // report, a log line) when it is asked to end: keep serving them. It
  // notifies when it has finished.
  ServeUntil([this] { return Finished(); });
  thread_.Join();
}

void TPlayThread::Execute() {
  tCurrentPlayThread = this;
  // A handler's exception ends the loop like the thread's end would; the
  // engine is closed all the same.
  try {
    player_.ReportState(psPlay);
    engine_.RunPlayLoop();
  } catch (...) {
  }
  try {
    player_.CloseEngine();
  } catch (...) {
  }
  try {
    player_.Probe().Attach(nullptr);
  } catch (...) {
  }
  try {
    player_.ReportState(psStop);
  } catch (...) {
  }
  finished_.store(true, std::memory_order_release);
  NotifyMainThread();
}

}  // namespace kst
