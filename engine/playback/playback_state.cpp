#include "engine/playback/playback_state.h"

#include <cstddef>
#include <utility>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/read_thread.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"
#include "engine/util/main_thread.h"

namespace kst {

namespace {

// The flush marker's data; recognised by its address, never read.
constexpr char kFlushText[] = "FLUSH";
}  // namespace

PlaybackState::PlaybackState() {
  // A consumer that drains a queue to its room mark may make the room the
  // read thread waits for. Only the engine's own threads wait for room: no
  // main-thread wake-up.
  Audio.Queue.RoomMark = RoomMark(kMaxAudioQueueBytes);
  Video.Queue.RoomMark = RoomMark(kMaxVideoQueueBytes);
  Subtitles.Queue.RoomMark = RoomMark(kMaxSubtitleQueueBytes);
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
  if (Audio.Silent && Audio.Silent->Running()) {
    Abort(Audio.Queue);  // as below: a callback waiting for a packet returns first
    Audio.Silent->Stop();
  }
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
