// The play thread's loop. Everything SDL does with windows, renderers and
// textures happens here; other threads only push events.
#include "engine/playback/play_loop.h"

#include <cstdint>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/play_events.h"
#include "engine/playback/video_decoder.h"
#include "engine/playback/video_display.h"
#include "engine/playback/video_refresh.h"

namespace kst {

namespace {

// Sets the surface to a new size: the host's resize (applyToWindow) or a
// resize of SDL's own window that has already happened.
void ResizeSurface(PlaybackState& state, int width, int height, bool applyToWindow) {
  if (width <= 0 || height <= 0) return;
  if (TVideoSurface* surface = state.Surface.get()) {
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
  state.Width = width;
  state.Height = height;
}

bool IsSurfaceWindow(const PlaybackState& state, Uint32 windowId) {
  const TVideoSurface* surface = state.Surface.get();
  return surface && surface->Window && sdl::SDL_GetWindowID(surface->Window) == windowId;
}

void HandleWindowEvent(PlaybackState& state, const SDL_WindowEvent& event) {
  if (!IsSurfaceWindow(state, event.windowID)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A foreign window is sized only by the host's resize event; this one
      // is the echo of our own SDL_SetWindowSize.
      if (!state.Surface->Foreign) ResizeSurface(state, event.data1, event.data2, false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      VideoDisplay(state);
      break;
    default:
      break;
  }
}

void PushHostEvent(Uint32 type, std::intptr_t data1, std::intptr_t data2) {
  SDL_Event event{};
  event.type = type;
  event.user.type = type;
  event.user.data1 = reinterpret_cast<void*>(data1);
  event.user.data2 = reinterpret_cast<void*>(data2);
  PushPlayEvent(event);
}

}  // namespace

void RunPlayLoop(PlaybackState& state) {
  for (;;) {
    SDL_Event event{};
    if (!WaitPlayEvent(event)) {
      // SDL's queue failed; do not spin on it.
      sdl::SDL_Delay(10);
      continue;
    }
    switch (event.type) {
      case SDL_QUIT:
      case QuitEvent:
        return;
      case SDL_WINDOWEVENT:
        HandleWindowEvent(state, event.window);
        break;
      case HostResizeEvent:
        ResizeSurface(state, static_cast<int>(reinterpret_cast<std::intptr_t>(event.user.data1)),
                      static_cast<int>(reinterpret_cast<std::intptr_t>(event.user.data2)), true);
        break;
      case HostExposeEvent:
        VideoDisplay(state);
        break;
      case AllocPictureEvent:
        OpenVideoSurface(state);
        AllocPicture(state);
        break;
      case RefreshEvent:
        VideoRefresh(state);
        break;
      default:
        break;
    }
  }
}

void PostHostResize(PlaybackState&, int width, int height) { PushHostEvent(HostResizeEvent, width, height); }

void PostHostExpose(PlaybackState&) { PushHostEvent(HostExposeEvent, 0, 0); }

void CloseSurface(PlaybackState& state) { state.Surface.reset(); }

}  // namespace kst
