// The play thread: the open file's play loop (and those of the queued files
// that follow it), then the engine's shutdown and the last state report.
#include "engine/player/play_thread.h"

#include "engine/player/player_core.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {
thread_local const TPlayThread* tCurrentPlayThread = nullptr;
}  // namespace

TPlayThread::TPlayThread(TPlayerCore& player, TPlaybackEngine& engine) : player_(player), engine_(engine) {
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
  // The play thread's stages may be waiting for a hand-over to this thread
  // when it is asked to end: keep serving them. It notifies when it has
  // finished.
  ServeUntil([this] { return Finished(); });
  thread_.Join();
}

void TPlayThread::Execute() {
  tCurrentPlayThread = this;
  // The states are queued for the host: no handler runs on this thread.
  player_.ReportState(psPlay);
  // An allocation that fails in the loop ends it like the thread's end
  // would; the engine is closed all the same. A queued file that follows
  // the ended one plays on in this thread; one that stays at its end (the
  // queue emptied under the switch) runs its loop again, still ended.
  TPlaybackEngine* engine = &engine_;
  while (engine) {
    TPlaybackEngine* next = nullptr;
    try {
      engine->RunPlayLoop();
      next = player_.SwitchToQueued(*engine);
    } catch (...) {
      next = nullptr;
    }
    if (next && next != engine) player_.ReportState(psPlay);
    engine = next;
  }
  player_.CloseEngine();
  player_.ReportState(psStop);
  finished_.store(true, std::memory_order_release);
  NotifyMainThread();
}

}  // namespace kst
