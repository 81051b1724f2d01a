// Drawing on the play thread: the picture in its display rectangle, the
// audio waveform, and the video surface (window + renderer + texture).
//
// Everything here runs on the play thread, which owns the surface. The
// slot's overlay is read under PictureMutex (the decoder swaps its next
// picture in under it); the waveform ring and the audio counters are read
// without a lock, so a torn read only disturbs one drawing.
#include "engine/playback/video_display.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/audio_output.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/subtitles.h"
#include "engine/playback/video_surface.h"

namespace kst {

namespace {

constexpr int kDefaultSurfaceWidth = 640;
constexpr int kDefaultSurfaceHeight = 480;
constexpr int kWaveSearchSamples = 1000;  // how far back the zero-crossing search looks
constexpr int kRectBatch = 256;            // rectangles per SDL_RenderFillRects call
// A full-scale sample reaches this share of its channel's band, each way.
constexpr int kWaveAmplitudeNum = 9;
constexpr int kWaveAmplitudeDen = 20;
constexpr int kSampleScaleBits = 15;  // signed 16-bit samples

// Rounded to nearest, ties to even, then made even.
int EvenRound(double v) { return static_cast<int>(std::nearbyint(v)) & ~1; }

// A usable ratio: a zero denominator never divides.
bool UsableRatio(AVRational r) { return r.num != 0 && r.den != 0; }

// (Re)creates the streaming YV12 texture when the picture size changed.
// True when the texture is new, so it must be filled whatever Changed says.
bool EnsureTexture(TVideoSurface& surface, int width, int height, bool& ok) {
  ok = true;
  if (surface.Texture && surface.TextureWidth == width && surface.TextureHeight == height) return false;
  if (surface.Texture) sdl::SDL_DestroyTexture(surface.Texture);
  surface.Texture = sdl::SDL_CreateTexture(surface.Renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING,
                                           width, height);
  surface.TextureWidth = surface.Texture ? width : 0;
  surface.TextureHeight = surface.Texture ? height : 0;
  ok = surface.Texture != nullptr;
  return true;
}

// Collects filled rectangles and draws them in batches, without allocating.
class TRectBatch {
 public:
  explicit TRectBatch(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~TRectBatch() { Flush(); }
  TRectBatch(const TRectBatch&) = delete;
  TRectBatch& operator=(const TRectBatch&) = delete;
  void Add(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    rects_[count_++] = SDL_Rect{x, y, w, h};
    if (count_ == kRectBatch) Flush();
  }
  void Flush() {
    if (count_ > 0) sdl::SDL_RenderFillRects(renderer_, rects_, count_);
    count_ = 0;
  }

 private:
  SDL_Renderer* renderer_;
  SDL_Rect rects_[kRectBatch];
  int count_ = 0;
};

void ClearToBlack(SDL_Renderer* renderer) {
  sdl::SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  sdl::SDL_RenderClear(renderer);
}

// Black bars around the picture: the picture itself covers the rest, so the
// whole surface is still drawn anew without filling it twice (on a software
// renderer a clear is a full-surface fill per picture).
void ClearAround(SDL_Renderer* renderer, const SDL_Rect& picture, int surfaceWidth, int surfaceHeight) {
  sdl::SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  const SDL_Rect bars[4] = {
      {0, 0, surfaceWidth, picture.y},
      {0, picture.y + picture.h, surfaceWidth, surfaceHeight - picture.y - picture.h},
      {0, picture.y, picture.x, picture.h},
      {picture.x + picture.w, picture.y, surfaceWidth - picture.x - picture.w, picture.h}};
  TRectBatch batch(renderer);
  for (const SDL_Rect& bar : bars) batch.Add(bar.x, bar.y, bar.w, bar.h);
}

// Window and renderer, the first time: SDL's own resizable window, or one
// made from the host's window.
std::unique_ptr<TVideoSurface> CreateSurface(TWindowHandle host, int width, int height) {
  auto surface = std::make_unique<TVideoSurface>();
  std::lock_guard lock(SdlGlobalsMutex());
  if (host == 0) {
    surface->Window = sdl::SDL_CreateWindow("Kestrune", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                            height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  } else {
    surface->Foreign = true;
    surface->Window = sdl::SDL_CreateWindowFrom(reinterpret_cast<const void*>(host));
  }
  if (surface->Window) {
    surface->Renderer = sdl::SDL_CreateRenderer(surface->Window, -1, 0);
    if (!surface->Renderer) surface->Renderer = sdl::SDL_CreateRenderer(surface->Window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!surface->Window || !surface->Renderer) return nullptr;  // destroyed after the lock
  return surface;
}

}  // namespace

TVideoSurface::~TVideoSurface() {
  std::lock_guard lock(SdlGlobalsMutex());
  if (Texture) sdl::SDL_DestroyTexture(Texture);
  if (Renderer) sdl::SDL_DestroyRenderer(Renderer);
  if (Window) sdl::SDL_DestroyWindow(Window);
}

TDisplayRect FitPicture(float aspect, int surfaceWidth, int surfaceHeight) {
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1.0f;
  int h = surfaceHeight;
  int w = EvenRound(static_cast<double>(h) * aspect);
  if (w > surfaceWidth) {
    w = surfaceWidth;
    h = EvenRound(static_cast<double>(w) / aspect);
  }
  return TDisplayRect{(surfaceWidth - w) / 2, (surfaceHeight - h) / 2, w, h};
}

float PictureAspect(AVRational streamSar, AVRational codecSar, int width, int height) {
  float aspect = 0;
  if (UsableRatio(streamSar))
    aspect = static_cast<float>(av_q2d(streamSar));
  else if (UsableRatio(codecSar))
    aspect = static_cast<float>(av_q2d(codecSar));
  if (!(aspect > 0)) aspect = 1.0f;
  if (width <= 0 || height <= 0) return aspect;
  return static_cast<float>(static_cast<double>(aspect) * width / height);
}

void VideoDisplay(PlaybackState& state) {
  if (!state.Presenter.Surface) OpenVideoSurface(state);
  if (state.Audio.Stream.load() && state.Audio.ShowWaveform.load(std::memory_order_relaxed))
    DisplayWaveform(state);
  else if (state.Video.Stream.load())
    DisplayPicture(state);
  state.Presenter.SurfaceReady.store(true, std::memory_order_relaxed);
}

void DisplayPicture(PlaybackState& state) {
  TVideoSurface* surface = state.Presenter.Surface.get();
  if (!surface || !surface->Renderer) return;
  const SubtitleSlot* subtitle = HeadSubtitle(state);
  PictureSlot& slot = state.Video.Pictures[state.Video.PictureReadIndex];
  // The decoder swaps its next picture in under this lock, and snapshots
  // read the slot under it: held while the picture is blended and uploaded.
  std::unique_lock pictureLock(state.Video.PictureMutex);
  if (!slot.Shown) return;
  TOverlay& overlay = *slot.Shown;

  // The picture's own size: during a size change the decoder context may
  // already describe the next picture. The codec's ratio is the one the
  // stream's parameters carry: the decoder context belongs to the decoder
  // thread and is freed by a stream switch while the play thread draws.
  const AVStream* stream = state.Video.Stream.load();
  const float aspect =
      PictureAspect(stream ? stream->sample_aspect_ratio : AVRational{0, 1},
                    stream ? stream->codecpar->sample_aspect_ratio : AVRational{0, 1}, overlay.Width, overlay.Height);

  BlendDueText(state, slot);
  BlendDueSubtitle(subtitle, slot, SubtitleDelaySeconds(state));

  bool textureOk = true;
  const bool freshTexture = EnsureTexture(*surface, overlay.Width, overlay.Height, textureOk);
  if (!textureOk) return;
  if (overlay.Changed || freshTexture) {
    // YV12 keeps its planes as Y, V, U.
    sdl::SDL_UpdateYUVTexture(surface->Texture, nullptr, overlay.Pixels[0], overlay.Pitches[0], overlay.Pixels[2],
                              overlay.Pitches[2], overlay.Pixels[1], overlay.Pitches[1]);
    overlay.Changed = false;
  }
  pictureLock.unlock();

  const TDisplayRect fit = FitPicture(aspect, state.Presenter.Width, state.Presenter.Height);
  const SDL_Rect target{fit.X, fit.Y, fit.W, fit.H};
  // The back buffer is not kept between presents: everything is drawn anew.
  ClearAround(surface->Renderer, target, state.Presenter.Width, state.Presenter.Height);
  sdl::SDL_RenderCopy(surface->Renderer, surface->Texture, nullptr, &target);
  sdl::SDL_RenderPresent(surface->Renderer);
}

int WaveformStart(const PlaybackState& state, std::int64_t nowUs, int channels, int sampleRate) {
  constexpr int N = kWaveSampleCount;
  const int n = channels;
  if (n <= 0) return 0;
  const auto sample = [&](std::int64_t i) {
    return static_cast<int>(state.Audio.WaveSamples[static_cast<std::size_t>(i % N)].load(std::memory_order_relaxed));
  };

  // How many sample frames ago the sound heard now was written.
  std::int64_t delay = PendingAudioBytes(state) / (2 * n);
  const std::int64_t callbackTime = state.Audio.CallbackTime.load(std::memory_order_relaxed);
  if (callbackTime != 0) {
    const auto elapsed = static_cast<std::int16_t>(static_cast<std::uint16_t>(nowUs - callbackTime));
    delay += std::int64_t{elapsed} * sampleRate / 1000000;
  }
  delay -= state.Presenter.Width / 2;
  if (delay < state.Presenter.Width) delay = state.Presenter.Width;

  std::int64_t x = (state.Audio.WaveIndex.load(std::memory_order_relaxed) - delay * n) % N;
  if (x < 0) x += N;
  std::int64_t start = x;
  int best = INT_MIN;
  // Look back for the zero crossing with the steepest slope, so a periodic
  // sound stands still on screen.
  for (int i = 0; i < kWaveSearchSamples; i += n) {
    const std::int64_t idx = (x + N - i) % N;
    const int a = sample(idx);
    const int b = sample(idx + 4 * n);
    const int c = sample(idx + 5 * n);
    const int d = sample(idx + 9 * n);
    const int score = a - d;
    if (score > best && (b ^ c) < 0) {
      best = score;
      start = idx;
    }
  }
  return static_cast<int>(start);
}

void DisplayWaveform(PlaybackState& state) {
  constexpr int N = kWaveSampleCount;
  TVideoSurface* surface = state.Presenter.Surface.get();
  if (!surface || !surface->Renderer) return;
  SDL_Renderer* renderer = surface->Renderer;
  // The ring holds what the device plays: its channels, at its rate.
  const int n = state.Audio.Channels;

  int start = state.Presenter.LastWaveStart;
  if (!state.Paused.load(std::memory_order_relaxed) && n > 0) {
    start = WaveformStart(state, ff::av_gettime(), n, state.Audio.SampleRate);
    state.Presenter.LastWaveStart = start;
  }

  ClearToBlack(renderer);
  if (n > 0) {
    sdl::SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    const int h = state.Presenter.Height / n;
    const int h2 = h * kWaveAmplitudeNum / kWaveAmplitudeDen;
    TRectBatch batch(renderer);
    for (int ch = 0; ch < n; ++ch) {
      int i = (start + ch) % N;
      const int y1 = ch * h + h / 2;
      for (int x = 0; x < state.Presenter.Width; ++x) {
        const int y = (state.Audio.WaveSamples[static_cast<std::size_t>(i)].load(std::memory_order_relaxed) * h2) >> kSampleScaleBits;
        if (y < 0)
          batch.Add(x, y1 + y, 1, -y);
        else
          batch.Add(x, y1, 1, y);
        i += n;
        if (i >= N) i -= N;
      }
    }
    for (int ch = 1; ch < n; ++ch) batch.Add(0, ch * h, state.Presenter.Width, 1);
  }
  sdl::SDL_RenderPresent(renderer);
}

void PrepareVideoSurface(PlaybackState& state) {
  if (!state.Presenter.Surface) OpenVideoSurface(state);
  // The queued picture's size; before any, the stream's (the picture's
  // will most likely be the same).
  int width = 0, height = 0;
  bool forPicture = false;
  {
    std::lock_guard lock(state.Video.PictureMutex);
    if (const TOverlay* queued = state.Video.Pictures[state.Video.PictureReadIndex].Overlay.get()) {
      width = queued->Width;
      height = queued->Height;
      forPicture = true;
    } else if (const AVStream* stream = state.Video.Stream.load()) {
      width = stream->codecpar->width;
      height = stream->codecpar->height;
    }
  }
  TVideoSurface* surface = state.Presenter.Surface.get();
  bool ok = true;
  if (surface && surface->Renderer && width > 0 && height > 0) EnsureTexture(*surface, width, height, ok);
  // Checked against the queued picture: the sound need not wait longer,
  // also when no surface could be made (it must not hold the sound then).
  if (forPicture) state.Presenter.SurfaceReady.store(true, std::memory_order_relaxed);
}

int OpenVideoSurface(PlaybackState& state) {
  int width = kDefaultSurfaceWidth;
  int height = kDefaultSurfaceHeight;
  int screenWidth = 0, screenHeight = 0;
  state.Host->GetScreenSize(screenWidth, screenHeight);
  if (screenWidth > 0 && screenHeight > 0) {
    width = screenWidth;
    height = screenHeight;
  } else if (const AVStream* stream = state.Video.Stream.load()) {
    // The video's own size: the picture's on screen, else the stream's.
    // (The decoder context is the decoder thread's.)
    int videoWidth = 0;
    int videoHeight = 0;
    {
      std::lock_guard lock(state.Video.PictureMutex);
      const PictureSlot& slot = state.Video.Pictures[state.Video.PictureReadIndex];
      if (const TOverlay* overlay = slot.Shown ? slot.Shown.get() : slot.Overlay.get()) {
        videoWidth = overlay->Width;
        videoHeight = overlay->Height;
      }
    }
    if (videoWidth <= 0 || videoHeight <= 0) {
      videoWidth = stream->codecpar->width;
      videoHeight = stream->codecpar->height;
    }
    if (videoWidth > 0 && videoHeight > 0) {
      width = videoWidth;
      height = videoHeight;
    }
  }

  if (!state.Presenter.Surface) {
    state.Presenter.Surface = CreateSurface(state.Options.HostWindow, width, height);
    if (!state.Presenter.Surface) {
      state.Host->Log(ltError, "SDL: could not set video mode.", false);
      return -1;
    }
  }
  TVideoSurface& surface = *state.Presenter.Surface;
  // A host's window keeps the host's size; it changes only on the host's resize.
  if (!surface.Foreign) sdl::SDL_SetWindowSize(surface.Window, width, height);
  surface.Width = width;
  surface.Height = height;
  state.Presenter.Width = width;
  state.Presenter.Height = height;
  return 0;
}


}  // namespace kst
