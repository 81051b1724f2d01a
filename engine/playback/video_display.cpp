#include "engine/playback/video_display.h"

#include <climits>
#include <cmath>
#include <mutex>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/sdl_globals.h"

namespace kst {

namespace {

constexpr int kWaveSearchSamples = 1000;  // how far back the zero-crossing search looks
constexpr int kRectBatch = 256;           // rectangles per SDL_RenderFillRects call

// Rounded to nearest, ties to even, then made even.
int EvenRound(double v) { return static_cast<int>(std::nearbyint(v)) & ~1; }

// A usable ratio: a zero denominator never divides.
bool UsableRatio(AVRational r) { return r.num != 0 && r.den != 0; }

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

}  // namespace

TVideoSurface::~TVideoSurface() {
  std::lock_guard lock(SdlGlobalsMutex());
  if (Texture) sdl::SDL_DestroyTexture(Texture);
  if (Renderer) sdl::SDL_DestroyRenderer(Renderer);
  if (Window) sdl::SDL_DestroyWindow(Window);
}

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

AVRational PictureSar(AVRational streamSar, AVRational codecSar) {
  AVRational sar{1, 1};
  if (UsableRatio(streamSar))
    sar = streamSar;
  else if (UsableRatio(codecSar))
    sar = codecSar;
  if (!(av_q2d(sar) > 0)) sar = AVRational{1, 1};
  return sar;
}

TPictureFacts ShownPictureFacts(const AVStream* stream, const TOverlay& shown, double shownPts,
                                std::int64_t startUs) {
  // The picture's own size: during a size change the decoder context may
  // already describe the next picture. The codec's ratio is the one the
  // stream's parameters carry: the decoder context belongs to the decoder
  // thread and is freed by a stream switch while the play thread draws.
  const AVRational streamSar = stream ? stream->sample_aspect_ratio : AVRational{0, 1};
  const AVRational codecSar = stream ? stream->codecpar->sample_aspect_ratio : AVRational{0, 1};
  TPictureFacts facts;
  facts.Aspect = PictureAspect(streamSar, codecSar, shown.Width, shown.Height);
  facts.Sar = PictureSar(streamSar, codecSar);
  facts.PtsUs = PictureTimeUs(shownPts, startUs);
  return facts;
}

bool UploadPicture(TVideoSurface& surface, TOverlay& picture) {
  bool textureOk = true;
  const bool freshTexture = EnsureTexture(surface, picture.Width, picture.Height, textureOk);
  if (!textureOk) return false;
  if (picture.Changed || freshTexture) {
    // YV12 keeps its planes as Y, V, U.
    sdl::SDL_UpdateYUVTexture(surface.Texture, nullptr, picture.Pixels[0], picture.Pitches[0], picture.Pixels[2],
                              picture.Pitches[2], picture.Pixels[1], picture.Pitches[1]);
    picture.Changed = false;
  }
  return true;
}

void PresentPicture(TVideoSurface& surface, float aspect, int width, int height) {
  const TDisplayRect fit = FitPicture(aspect, width, height);
  const SDL_Rect target{fit.X, fit.Y, fit.W, fit.H};
  // The back buffer is not kept between presents: everything is drawn anew.
  ClearAround(surface.Renderer, target, width, height);
  sdl::SDL_RenderCopy(surface.Renderer, surface.Texture, nullptr, &target);
  sdl::SDL_RenderPresent(surface.Renderer);
}

int WaveformStart(const TWaveform& waveform, int pendingBytes, int width, std::int64_t nowUs, int channels,
                  int sampleRate) {
  constexpr int N = kWaveSampleCount;
  const int n = channels;
  if (n <= 0) return 0;
  const auto sample = [&](std::int64_t i) { return static_cast<int>(waveform.Sample(i)); };

  // How many sample frames ago the sound heard now was written.
  std::int64_t delay = pendingBytes / (2 * n);
  const std::int64_t callbackTime = waveform.CallbackTime();
  if (callbackTime != 0) {
    const auto elapsed = static_cast<std::int16_t>(static_cast<std::uint16_t>(nowUs - callbackTime));
    delay += std::int64_t{elapsed} * sampleRate / 1000000;
  }
  delay -= width / 2;
  if (delay < width) delay = width;

  std::int64_t x = (waveform.Index() - delay * n) % N;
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

void DrawWaveform(TVideoSurface& surface, const TWaveform& waveform, int start, int channels, int width, int height) {
  SDL_Renderer* renderer = surface.Renderer;
  ClearToBlack(renderer);
  if (channels > 0) {
    sdl::SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    TRectBatch batch(renderer);
    ForEachWaveformRect(waveform, start, channels, width, height,
                        [&](int x, int y, int w, int h) { batch.Add(x, y, w, h); });
  }
  sdl::SDL_RenderPresent(renderer);
}

}  // namespace kst
