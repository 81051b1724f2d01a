// TSubtitleRing: decoded bitmap subtitles (DVD, DVB) between the subtitle
// decoder and the presenter, four at most. The decoder fills the slots
// outside the queued range and publishes each by the count; the presenter
// expires and draws the slots inside it. Only the count and the number to
// drop cross between them, under the ring's lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kst {

struct TOverlay;

struct TSubtitleSlot {
  TSubtitleSlot() = default;
  TSubtitleSlot(const TSubtitleSlot&) = delete;
  TSubtitleSlot& operator=(const TSubtitleSlot&) = delete;
  ~TSubtitleSlot() { Free(); }
  // Frees every rectangle with its planes and the array, and zeroes the record.
  void Free();
  double StartSeconds() const { return Pts + Subtitle.start_display_time / 1000.0; }
  double EndSeconds() const { return Pts + Subtitle.end_display_time / 1000.0; }
  double Pts = 0;  // seconds; 0 when the packet had no time stamp
  AVSubtitle Subtitle{};
};

class TSubtitleRing {
 public:
  static constexpr int kSize = 4;

  // ---- Decoder
  // The next free slot, once there is one; null when aborted meanwhile.
  TSubtitleSlot* WaitForRoom();
  // The slot WaitForRoom gave is queued.
  void Publish();
  // Makes WaitForRoom return null at once (the decoder stops); Restart undoes it.
  void Abort();
  void Restart();

  // ---- Any thread (a seek, a close): what is queued now belongs to the old
  // position or stream. The presenter empties it at its next Expire, and a
  // decoder waiting for room goes on; what is queued from here on stays.
  void DropQueued();

  // ---- Presenter
  // Empties what was dropped; else frees the head once Now (seconds, on the
  // subtitles' time line) is past its end or the next one's start.
  void Expire(double now);
  // The subtitle at the head, if one is to be drawn.
  const TSubtitleSlot* Head();
  int Count() const { return count_.load(); }

 private:
  static int Next(int index) { return (index + 1) % kSize; }
  std::array<TSubtitleSlot, kSize> slots_{};
  std::mutex mutex_;
  std::condition_variable room_;
  std::atomic<int> count_{0};  // written under mutex_
  int readIndex_ = 0;          // presenter
  int writeIndex_ = 0;         // decoder
  // The oldest dropCount_ queued subtitles are not drawn; emptied by Expire.
  int dropCount_ = 0;          // under mutex_
  bool aborted_ = false;       // under mutex_
};

// Blends Subtitle into the overlay (a picture at PictureSeconds on the
// subtitles' time line) once its time has come; only into pixels not
// uploaded yet, so a redraw never blends a subtitle onto itself.
void BlendDueSubtitle(const TSubtitleSlot& subtitle, TOverlay& overlay, double pictureSeconds);

}  // namespace kst
