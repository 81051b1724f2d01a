// The component with a look at the engine of its open file, for tests that
// check what the engine holds (a seek's target, the picture queue) or what
// the play thread draws on, from a position handler: the play thread waits
// for that handler, so the surface stands still while it is read.
#pragma once

#include "engine/playback/playback_engine.h"
#include "engine/playback/presenter.h"
#include "engine/player/custom_player.h"

namespace kst::test {

class TPlayerWithEngine : public TFFPlayer {
 public:
  TPlaybackEngine* Engine() const { return playback_.get(); }
  const TVideoSurface* Surface() const { return playback_ ? playback_->Presenter().Surface() : nullptr; }
};

}  // namespace kst::test
