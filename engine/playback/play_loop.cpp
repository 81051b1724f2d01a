// The play thread's loop. Everything SDL does with windows, renderers and
// textures happens here; other threads only push events. The thread sleeps
// until the next refresh is due or an event comes.
#include "engine/playback/play_loop.h"

#include <cstdint>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/video_display.h"
#include "engine/playback/video_refresh.h"

namespace kst {

namespace {

// Sets the surface to a new size: the host's resize (applyToWindow) or a
// resize of SDL's own window that has already happened.
void ResizeSurface(PlaybackState& state, int width, int height, bool applyToWindow) {
  if (width <= 0 || height <= 0) return;
  if (TVideoSurface* surface = state.Presenter.Surface.get()) {
    if (applyToWindow && surface->Window) {
      // A foreign window must be made resizable first, or SDL moves and pins it.
      if (surface->Foreign && !surface->ResizableSet) {
        sdl::SDL_SetWindowResizable(surface->Window, SDL_TRUE);
        surface->ResizableSet = true;
      }
      sdl::SDL_SetWindowSize(surface->Window, width, height);
    }
    surface->Width = width;
    surface->Height = height;
  }
  state.Host->SetScreenSize(width, height);
  state.Presenter.Width = width;
  state.Presenter.Height = height;
}

bool IsSurfaceWindow(const PlaybackState& state, Uint32 windowId) {
  const TVideoSurface* surface = state.Presenter.Surface.get();
  return surface && surface->Window && sdl::SDL_GetWindowID(surface->Window) == windowId;
}

void HandleWindowEvent(PlaybackState& state, const SDL_WindowEvent& event) {
  if (!IsSurfaceWindow(state, event.windowID)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A foreign window is sized only by the host's resize event; this one
      // is the echo of our own SDL_SetWindowSize.
      if (!state.Presenter.Surface->Foreign) ResizeSurface(state, event.data1, event.data2, false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      VideoDisplay(state);
      break;
    default:
      break;
  }
}

}  // namespace

void RunPlayLoop(PlaybackState& state) {
  PrepareForFirstPicture(state);
  for (;;) {
    TPlayEvent event;
    if (!state.Presenter.Events.Wait(event, state.Presenter.NextRefresh)) {
      VideoRefresh(state);  // the refresh is due
      continue;
    }
    switch (event.Kind) {
      case TPlayEventKind::Quit:
        return;
      case TPlayEventKind::SdlWindow:
        HandleWindowEvent(state, event.Window);
        break;
      case TPlayEventKind::HostResize:
        ResizeSurface(state, event.Width, event.Height, true);
        break;
      case TPlayEventKind::HostExpose:
        VideoDisplay(state);
        break;
      case TPlayEventKind::Wake:
        // A refresh already due keeps its time (the frame-threshold timing);
        // one that was not scheduled (paused, or waiting) runs now. Timed
        // per picture, the newly queued picture gets its own time at once;
        // the first one starts waiting for the first sound at once.
        if (!state.Presenter.NextRefresh || TimedPerPicture(state) || AwaitingFirstSound(state))
          VideoRefresh(state);
        break;
    }
  }
}

void PostHostResize(PlaybackState& state, int width, int height) {
  TPlayEvent event{TPlayEventKind::HostResize};
  event.Width = width;
  event.Height = height;
  state.Presenter.Events.Push(event);
}

void PostHostExpose(PlaybackState& state) { state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::HostExpose}); }

void CloseSurface(PlaybackState& state) { state.Presenter.Surface.reset(); }

}  // namespace kst
