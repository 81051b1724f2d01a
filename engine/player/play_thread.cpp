// The play thread: SDL's event loop of the open file, the engine's shutdown,
// starting SDL for a host window, and the host's resize and expose events.
//
// Everything SDL does with windows, renderers and textures happens on the
// play thread; the user-interface thread only starts SDL (InitVideoHost) and
// pushes events. The engine reaches the play thread through SDL's event queue.
#include "engine/player/play_thread.h"

#include <cstdint>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/playback_state.h"
#include "engine/playback/play_events.h"
#include "engine/playback/read_thread.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/video_decoder.h"
#include "engine/playback/video_display.h"
#include "engine/playback/video_refresh.h"
#include "engine/playback/video_surface.h"
#include "engine/player/main_thread.h"
#include "engine/probe/av_probe.h"

namespace kst {

namespace {

// The host window changed size (data1, data2: width, height as intptr_t).
constexpr Uint32 HostResizeEvent = SDL_USEREVENT + 3;
// The host window needs a redraw.
constexpr Uint32 HostExposeEvent = SDL_USEREVENT + 4;

// Process-wide, like SDL's own state: the window of the last InitVideoHost.
std::atomic<TWindowHandle> gVideoHostWindow{0};

thread_local const TPlayThread* tCurrentPlayThread = nullptr;

// Sets the surface to a new size: the host's resize (applyToWindow) or a
// resize of SDL's own window that has already happened.
void ResizeSurface(TCustomPlayer& player, PlaybackState& state, int width, int height, bool applyToWindow) {
  if (width <= 0 || height <= 0) return;
  if (TVideoSurface* surface = player.VideoSurface) {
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
  player.SetScreenSize(width, height);
  state.Width = width;
  state.Height = height;
}

bool IsSurfaceWindow(const TCustomPlayer& player, Uint32 windowId) {
  const TVideoSurface* surface = player.VideoSurface;
  return surface && surface->Window && sdl::SDL_GetWindowID(surface->Window) == windowId;
}

void HandleWindowEvent(TCustomPlayer& player, PlaybackState& state, const SDL_WindowEvent& event) {
  if (!IsSurfaceWindow(player, event.windowID)) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A foreign window is sized only by the host's resize event; this one
      // is the echo of our own SDL_SetWindowSize.
      if (!player.VideoSurface->Foreign) ResizeSurface(player, state, event.data1, event.data2, false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      VideoDisplay(state);
      break;
    default:
      break;
  }
}

bool VideoRunning() { return sdl::SDL_WasInit && sdl::SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void PushHostEvent(Uint32 type, std::intptr_t data1, std::intptr_t data2) {
  SDL_Event event{};
  event.type = type;
  event.user.type = type;
  event.user.data1 = reinterpret_cast<void*>(data1);
  event.user.data2 = reinterpret_cast<void*>(data2);
  PushPlayEvent(event);
}

}  // namespace

TPlayThread::TPlayThread(TCustomPlayer& player) : player_(player), thread_([this] { Execute(); }) {}

TPlayThread::~TPlayThread() {
  if (thread_.joinable()) thread_.join();
}

bool TPlayThread::IsCurrentThread() const { return tCurrentPlayThread == this; }

void TPlayThread::WaitFor() {
  // The play thread may be blocked in a hand-over to this thread (a position
  // report, a log line) when it is asked to end: keep serving them.
  while (!Finished()) {
    if (IsMainThread())
      ServeMainThreadFor(std::chrono::milliseconds(10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (thread_.joinable()) thread_.join();
}

void TPlayThread::Execute() {
  tCurrentPlayThread = this;
  // A handler's exception ends the loop like the thread's end would; Stop
  // then closes what the loop left open.
  try {
    player_.ReportState(psPlay);
    EventLoop(player_);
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

void EventLoop(TCustomPlayer& player) {
  for (;;) {
    SDL_Event event{};
    const bool got = WaitPlayEvent(event);
    PlaybackState* state = player.Playback.load();
    if (!state) {
      QuitSdl();
      return;
    }
    if (!got) {
      // SDL's queue failed; do not spin on it.
      sdl::SDL_Delay(10);
      continue;
    }
    // Handlers take the player's current state, never the event's data word.
    switch (event.type) {
      case SDL_QUIT:
      case QuitEvent:
        player.CloseEngine();
        return;
      case SDL_WINDOWEVENT:
        HandleWindowEvent(player, *state, event.window);
        break;
      case HostResizeEvent:
        ResizeSurface(player, *state, static_cast<int>(reinterpret_cast<std::intptr_t>(event.user.data1)),
                      static_cast<int>(reinterpret_cast<std::intptr_t>(event.user.data2)), true);
        break;
      case HostExposeEvent:
        VideoDisplay(*state);
        break;
      case AllocPictureEvent:
        OpenVideoSurface(*state);
        AllocPicture(*state);
        break;
      case RefreshEvent:
        VideoRefresh(*state);
        break;
      default:
        break;
    }
  }
}

void TCustomPlayer::CloseEngine() {
  PlaybackState* state = Playback.load();
  if (state) {
    ClosePlayback(*state);
    std::lock_guard guard(playbackGuard_);
    lastStatistics_ = Snapshot(state->Stats);  // kept for the host after the end
    Playback.store(nullptr);
  }
  // The state is freed after SDL_Quit: SDL's timer thread is joined there, so
  // no refresh timer can still be holding it.
  std::unique_ptr<PlaybackState> closed(state);
  DestroyVideoSurface(*this);
  if (closed) ResetFileState();
  QuitSdl();
}

bool InitVideoHost(TWindowHandle hostWindow) {
  // SDL_Quit clears hints, so this is set before every start.
  std::lock_guard lock(SdlGlobalsMutex());
  sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  gVideoHostWindow.store(hostWindow);
  if (sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) return false;
  ChooseEventWait();
  return true;
}

TWindowHandle VideoHostWindow() { return gVideoHostWindow.load(); }

void TCustomPlayer::HostResized(int width, int height) {
  // Under the guard: CloseEngine clears Playback under it before SDL_Quit,
  // so no event is pushed into a queue that SDL is tearing down.
  std::lock_guard guard(playbackGuard_);
  if (!Playback.load() || !VideoRunning()) return;
  PushHostEvent(HostResizeEvent, width, height);
}

void TCustomPlayer::HostExposed() {
  std::lock_guard guard(playbackGuard_);
  if (!Playback.load() || !VideoRunning()) return;
  PushHostEvent(HostExposeEvent, 0, 0);
}

}  // namespace kst
