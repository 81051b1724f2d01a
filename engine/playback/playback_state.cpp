#include "engine/playback/playback_state.h"

#include <cstddef>
#include <utility>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {
// Plane starts are kept on this boundary for the scaler's vector code; the
// same slack after the last plane covers its widest store past a line end.
constexpr std::size_t kPlaneAlign = 64;

std::size_t AlignUp(std::size_t n) { return (n + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign; }

// The flush marker's data; recognised by its address, never read.
constexpr char kFlushText[] = "FLUSH";
}  // namespace

std::unique_ptr<TOverlay> CreateOverlay(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t cw = (w + 1) / 2;
  const std::size_t ch = (h + 1) / 2;
  const std::size_t ySize = AlignUp(w * h);
  const std::size_t cSize = AlignUp(cw * ch);
  auto overlay = std::make_unique<TOverlay>();
  overlay->Buffer.reset(static_cast<std::uint8_t*>(ff::av_malloc(ySize + 2 * cSize + kPlaneAlign)));
  if (!overlay->Buffer) return nullptr;
  std::uint8_t* base = overlay->Buffer.get();
  overlay->Width = width;
  overlay->Height = height;
  // YV12: luma, then V, then U.
  overlay->Pixels[0] = base;
  overlay->Pixels[1] = base + ySize;
  overlay->Pixels[2] = base + ySize + cSize;
  overlay->Pitches[0] = width;
  overlay->Pitches[1] = static_cast<int>(cw);
  overlay->Pitches[2] = static_cast<int>(cw);
  return overlay;
}

TPictureView OverlayAsPicture(TOverlay& overlay) {
  TPictureView view;
  // The library's planar 4:2:0 order is Y, U, V; the overlay keeps Y, V, U.
  static constexpr int kPlaneOf[3] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    view.Data[i] = overlay.Pixels[kPlaneOf[i]];
    view.Linesize[i] = overlay.Pitches[kPlaneOf[i]];
  }
  return view;
}

PlaybackState::PlaybackState() {
  // A consumer that takes a packet may make room the read thread waits for.
  // Only the engine's own threads wait for room: no main-thread wake-up.
  for (PacketQueue* q : {&Audio.Queue, &Video.Queue, &Subtitles.Queue})
    q->OnTaken = [this] {
      { std::lock_guard lock(ControlMutex); }
      ControlCond.notify_all();
    };
  FlushPacket.pts = AV_NOPTS_VALUE;
  FlushPacket.dts = AV_NOPTS_VALUE;
  FlushPacket.pos = -1;
  FlushPacket.time_base = AVRational{0, 1};
  FlushPacket.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kFlushText));
}

// Normally everything below is already released by the stream components and
// ClosePlayback; this covers a state torn down on another path (a failed
// open, a test) so that nothing leaks whatever the path.
void PlaybackState::NotifyControl() {
  { std::lock_guard lock(ControlMutex); }
  ControlCond.notify_all();
  // Waits of the user-interface thread (a pause waiting for a seek) serve
  // hand-overs meanwhile and sleep on the main-thread queue instead.
  NotifyMainThread();
}

PlaybackState::~PlaybackState() {
  if (Audio.Device != 0 && sdl::SDL_CloseAudioDevice) {
    Abort(Audio.Queue);  // a callback waiting for a packet must return first
    sdl::SDL_CloseAudioDevice(Audio.Device);
  }
  for (PacketQueue* q : {&Audio.Queue, &Video.Queue, &Subtitles.Queue})
    if (q->PacketCount.load(std::memory_order_relaxed) > 0) Destroy(*q);
}

void SubtitleSlot::Free() {
  if ((Subtitle.num_rects > 0 || Subtitle.rects) && ff::avsubtitle_free) ff::avsubtitle_free(&Subtitle);
}

TVideoDecoder::TVideoDecoder() = default;
TVideoDecoder::~TVideoDecoder() = default;

bool TEngineThread::Start(SDL_ThreadFunction fn, const char* name, void* data) {
  Join();
  thread_ = CreateSdlThread(fn, name, data);
  return thread_ != nullptr;
}

void TEngineThread::Join() {
  SDL_Thread* thread = std::exchange(thread_, nullptr);
  if (thread) WaitServingMainThread([thread] { sdl::SDL_WaitThread(thread, nullptr); });
}

}  // namespace kst
