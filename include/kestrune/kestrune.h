// Kestrune: the embeddable media player component. Include this one header.
//
//   kst::TFFPlayer player;                 // on the user-interface thread
//   kst::SetWakeMainThread(...);           // or serve with ServeMainThreadFor
//   player.OnPosition = [](kst::TCustomPlayer*, std::int64_t us) { ... };
//   if (!player.LoadLibraries("")) ...;    // FFmpeg, SDL2 (libass optional)
//   player.Open("film.mkv", 0);
//
// docs/host-guide.md walks through a whole host.
#pragma once

#include "kestrune/bitmap.h"
#include "kestrune/export.h"
#include "kestrune/main_thread.h"
#include "kestrune/player.h"
#include "kestrune/probe.h"
#include "kestrune/types.h"
#include "kestrune/version.h"
#include "kestrune/video_frame.h"
