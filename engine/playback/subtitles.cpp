// The subtitle decoder thread fills the ring (slots outside the queued
// range); the play thread expires and blends (slots inside it). Only
// Count and DropCount cross between them, under
// SubPictureMutex; a slot is handed over by the count's increment.
#include "engine/playback/subtitles.h"

#include <mutex>

#include "engine/binding/avcodec_stubs.h"
#include "engine/playback/subtitle_blend.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace {

int NextSlot(int index) { return (index + 1) % kSubPictureQueueSize; }

double StartSeconds(const SubtitleSlot& slot) { return slot.Pts + slot.Subtitle.start_display_time / 1000.0; }
double EndSeconds(const SubtitleSlot& slot) { return slot.Pts + slot.Subtitle.end_display_time / 1000.0; }

}  // namespace

double SubtitleDelaySeconds(const PlaybackState& state) {
  return state.Subtitles.DelayMs.load(std::memory_order_relaxed) / 1000.0;
}

bool StartSubtitleDecoder(PlaybackState& state) {
  return state.Subtitles.Thread.Start(SubtitleThreadProc, "kst-subtitle", &state);
}

void DropQueuedSubtitles(PlaybackState& state) {
  std::lock_guard lock(state.Subtitles.Mutex);
  // What is queued now goes at the presenter's next refresh; what the
  // decoder queues from here on stays (it may already be the new position's).
  state.Subtitles.DropCount = std::max(state.Subtitles.DropCount, state.Subtitles.Count.load());
}

void StopSubtitleDecoder(PlaybackState& state) {
  Abort(state.Subtitles.Queue);
  state.NotifyControl();  // a decoder waiting for the end of a pause
  { std::lock_guard lock(state.Subtitles.Mutex); }
  state.Subtitles.Cond.notify_all();  // or for room in the ring
  state.Subtitles.Thread.Join();
  DropQueuedSubtitles(state);  // the closed stream's subtitles are not drawn any more
}

int SubtitleThreadProc(void* arg) {
  PlaybackState& state = *static_cast<PlaybackState*>(arg);
  const AVPacket& flushPacket = state.FlushPacket;
  AVCodecContext* codec = state.Subtitles.Codec.get();
  const AVStream* stream = state.Subtitles.Stream.load();
  TPacketRef packet;  // released at each turn and when the thread ends
  for (;;) {
    packet.Reset();
    // Paused: sleeps until pause ends or the stream closes (both notify).
    state.WaitControl(
        [&] { return !state.Paused.load(std::memory_order_relaxed) || state.Subtitles.Queue.Aborted.load(); });
    if (Get(state.Subtitles.Queue, *packet, true) < 0) break;
    if (IsFlushPacket(*packet, flushPacket)) {
      ff::avcodec_flush_buffers(codec);
      state.Subtitles.Text.Flush();
      // What was decoded before the seek (a packet held while the ring was
      // full) belongs to the old position.
      DropQueuedSubtitles(state);
      continue;
    }
    {
      std::unique_lock lock(state.Subtitles.Mutex);
      state.Subtitles.Cond.wait(lock, [&] {
        return state.Subtitles.Count.load() < kSubPictureQueueSize || state.Subtitles.Queue.Aborted.load();
      });
    }
    if (state.Subtitles.Queue.Aborted.load()) break;
    SubtitleSlot& slot = state.Subtitles.Slots[state.Subtitles.WriteIndex];
    double pts = 0;
    if (packet->pts != AV_NOPTS_VALUE) pts = RationalAsDouble(stream->time_base) * packet->pts;
    int ready = 0;
    ff::avcodec_decode_subtitle2(codec, &slot.Subtitle, &ready, packet.Get());
    if (ready && slot.Subtitle.format == 0) {
      slot.Pts = pts;
      for (unsigned i = 0; i < slot.Subtitle.num_rects; ++i) ConvertPalette(*slot.Subtitle.rects[i]);
      state.Subtitles.WriteIndex = NextSlot(state.Subtitles.WriteIndex);
      std::lock_guard lock(state.Subtitles.Mutex);
      state.Subtitles.Count.fetch_add(1);  // no signal: each refresh looks at the ring
    } else {
      // Text goes to the libass track, which keeps its own events and
      // times (unless libass is missing). Freeing also leaves the record
      // clean when the packet gave nothing.
      if (ready) state.Subtitles.Text.Feed(slot.Subtitle, pts);
      slot.Free();
    }
  }
  return 0;
}


void ExpireSubtitles(PlaybackState& state) {
  {
    std::lock_guard lock(state.Subtitles.Mutex);
    if (state.Subtitles.DropCount > 0) {
      while (state.Subtitles.DropCount > 0 && state.Subtitles.Count.load() > 0) {
        state.Subtitles.Slots[state.Subtitles.ReadIndex].Free();
        state.Subtitles.ReadIndex = NextSlot(state.Subtitles.ReadIndex);
        state.Subtitles.Count.fetch_sub(1);
        --state.Subtitles.DropCount;
      }
      state.Subtitles.DropCount = 0;
      state.Subtitles.Cond.notify_all();
      return;
    }
  }
  const int count = state.Subtitles.Count.load();
  if (count <= 0) return;
  SubtitleSlot& head = state.Subtitles.Slots[state.Subtitles.ReadIndex];
  const SubtitleSlot* next = count > 1 ? &state.Subtitles.Slots[NextSlot(state.Subtitles.ReadIndex)] : nullptr;
  // A delay shows everything later: on the subtitles' time line it is earlier.
  const double now = state.Presenter.CurrentPts.load(std::memory_order_relaxed) - SubtitleDelaySeconds(state);
  if (now > EndSeconds(head) || (next && now > StartSeconds(*next))) {
    head.Free();
    state.Subtitles.ReadIndex = NextSlot(state.Subtitles.ReadIndex);
    std::lock_guard lock(state.Subtitles.Mutex);
    state.Subtitles.Count.fetch_sub(1);
    state.Subtitles.Cond.notify_one();
  }
}

const SubtitleSlot* HeadSubtitle(PlaybackState& state) {
  if (!state.Subtitles.Stream.load() || state.Subtitles.Count.load() <= 0) return nullptr;
  // The ring still holds the closed stream's subtitles until the next
  // expiry empties it; they are not drawn any more.
  std::lock_guard lock(state.Subtitles.Mutex);
  if (state.Subtitles.DropCount > 0) return nullptr;
  return &state.Subtitles.Slots[state.Subtitles.ReadIndex];
}

void BlendDueText(PlaybackState& state, PictureSlot& slot) {
  if (!state.Subtitles.TextStream.load() || !slot.Shown || !slot.Shown->Changed) return;
  // As with bitmaps, only a picture not uploaded yet: its pixels carry the text once.
  state.Subtitles.Text.Blend(*slot.Shown, slot.ShownPts - SubtitleDelaySeconds(state));
}

void BlendDueSubtitle(const SubtitleSlot* subtitleSlot, PictureSlot& slot, double delaySeconds) {
  if (!subtitleSlot || !slot.Shown) return;
  const SubtitleSlot& subtitle = *subtitleSlot;
  TOverlay& overlay = *slot.Shown;
  // Blending works in place, so it is done once per decoded picture: pixels
  // already uploaded (Changed clear) carry their subtitle, and a redraw of
  // the same picture must not blend it onto itself again.
  if (!overlay.Changed) return;
  if (slot.ShownPts - delaySeconds < StartSeconds(subtitle)) return;
  // A picture borrowed from the decoder is copied before it is written.
  MakePixelsWritable(overlay);
  const TPictureView view = OverlayAsPicture(overlay);
  for (unsigned i = 0; i < subtitle.Subtitle.num_rects; ++i)
    BlendSubtitleRect(view, *subtitle.Subtitle.rects[i], overlay.Width, overlay.Height);
  overlay.Changed = true;
}

}  // namespace kst
