// TSubtitleOutput: what the subtitle decoder hands the presenter to draw.
// Bitmap subtitles come through the ring; text subtitles (SubRip, ASS/SSA,
// WebVTT, MP4 text) through the libass track, which the presenter renders at
// the picture's size and time. Both are blended into the picture on screen,
// the text first, shifted by the live subtitle delay.
//
// Threads: the subtitle decoder (and the engine opening and closing its
// stream) writes; the play thread reads and blends; the host changes the
// delay at any time.
#pragma once

#include <atomic>

#include "engine/playback/overlay.h"
#include "engine/playback/subtitle_ring.h"
#include "engine/playback/text_subtitles.h"

namespace kst {

class TSubtitleOutput {
 public:
  TSubtitleRing Ring;
  TTextSubtitles Text;

  // A subtitle stream of the input is decoded: the ring is expired and
  // drawn. A file beside the input has no decoder.
  void SetDecoding(bool decoding) { decoding_.store(decoding); }
  bool Decoding() const { return decoding_.load(); }
  // The open stream's (or file's) events go to the libass track.
  void SetText(bool text) { text_.store(text); }
  bool IsText() const { return text_.load(); }

  // Milliseconds every subtitle is shown later (negative: earlier).
  void SetDelayMs(int ms) { delayMs_.store(ms, std::memory_order_relaxed); }
  int DelayMs() const { return delayMs_.load(std::memory_order_relaxed); }
  double DelaySeconds() const { return DelayMs() / 1000.0; }

  // Play thread, at each refresh: the ring moves on to the picture on screen
  // at PictureSeconds (a delay shows everything later: on the subtitles'
  // time line the picture stands earlier).
  void Expire(double pictureSeconds) { Ring.Expire(pictureSeconds - DelaySeconds()); }
  // Play thread, holding the picture lock: blends what is due at the
  // picture's time into its pixels (only pixels not uploaded yet). Head is
  // the ring's head, taken before the picture lock.
  void Blend(TOverlay& picture, double pictureSeconds, const TSubtitleSlot* head) {
    if (IsText() && picture.Changed) Text.Blend(picture, pictureSeconds - DelaySeconds());
    if (head) BlendDueSubtitle(*head, picture, pictureSeconds - DelaySeconds());
  }

 private:
  std::atomic<bool> decoding_{false};
  std::atomic<bool> text_{false};
  std::atomic<int> delayMs_{0};
};

}  // namespace kst
