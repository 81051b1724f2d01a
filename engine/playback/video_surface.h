// TVideoSurface: what the play thread draws with. The window is SDL's own
// (resizable) or made from the host's X11 window; the renderer and the
// streaming YV12 texture are created, used and destroyed on the play thread
// only, before SDL is shut down.
#pragma once

#include <SDL.h>

namespace kst {

struct TVideoSurface {
  TVideoSurface() = default;
  ~TVideoSurface();  // destroys the texture, the renderer and the windows
  TVideoSurface(const TVideoSurface&) = delete;
  TVideoSurface& operator=(const TVideoSurface&) = delete;

  SDL_Window* Window = nullptr;
  bool Foreign = false;            // made from the host's window
  bool ResizableSet = false;       // SDL_SetWindowResizable done once (foreign window)
  SDL_Renderer* Renderer = nullptr;
  SDL_Texture* Texture = nullptr;  // YV12, TextureWidth x TextureHeight
  int TextureWidth = 0;
  int TextureHeight = 0;
  int Width = 0;  // the surface size the play thread last set
  int Height = 0;
};

}  // namespace kst
