// The component with a look at the engine of its open file, for tests that
// check what the engine holds (a seek's target, the picture queue) or what
// the play thread draws on, from a position handler: the play thread is made
// to wait for every position handler, so the surface stands still while it
// is read.
#pragma once

#include <chrono>

#include "engine/playback/playback_engine.h"
#include "engine/playback/presenter.h"
#include "engine/player/player_core.h"
#include "kestrune/kestrune.h"

namespace kst::test {

class TPlayerWithEngine : public TFFPlayer {
 public:
  TPlayerWithEngine() { TPlayerAccess::Core(*this).SetPositionWait(std::chrono::hours(1)); }
  TPlaybackEngine* Engine() { return TPlayerAccess::Core(*this).Engine(); }
  const TVideoSurface* Surface() {
    TPlaybackEngine* engine = Engine();
    return engine ? engine->Presenter().Surface() : nullptr;
  }
};

}  // namespace kst::test
