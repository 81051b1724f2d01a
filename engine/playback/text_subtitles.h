// Text subtitles (SubRip, ASS/SSA, WebVTT, MP4 text): FFmpeg's decoders give
// ASS events, which go into a libass track made from the stream's header;
// the presenter renders the track at the picture's size and time and blends
// the images into the picture, where the bitmap subtitles go too.
//
// One per open file, alive as long as its state. The subtitle decoder
// thread feeds and flushes the track, the stream components open and close
// it, the play thread renders: all under Mutex (the play thread takes it
// while holding PictureMutex, nobody takes them the other way round).
#pragma once

#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct ass_library;
struct ass_renderer;
struct ass_track;

namespace kst {

struct TOverlay;
struct TExternalSubtitle;

// The style a stream without its own gets: bottom centre, white with a dark
// outline, the size a fraction of the picture height (PlayResY 288, size
// 18: 1/16 of the height), margins of about 5 % at the sides.
std::string DefaultAssHeader();

class TTextSubtitles {
 public:
  TTextSubtitles();
  ~TTextSubtitles();
  TTextSubtitles(const TTextSubtitles&) = delete;
  TTextSubtitles& operator=(const TTextSubtitles&) = delete;

  // Stream components: a new track from the opened decoder's header (ASS
  // and SSA streams) or the default style (the others). False when libass
  // is not loaded or gives no track.
  bool Open(const AVCodecContext& codec);
  // The same for a file beside the video: its header (empty: the default
  // style) and all its events at once.
  bool OpenExternal(const TExternalSubtitle& file);
  void Close();
  // Subtitle decoder: the decoded events (start at PtsSeconds plus the
  // subtitle's own offset); rectangles that are not ASS events are skipped.
  void Feed(const AVSubtitle& subtitle, double ptsSeconds);
  // After a seek: the events are decoded anew, with their read order.
  void Flush();
  // Play thread: blends what is due at Seconds into the overlay.
  void Blend(TOverlay& overlay, double seconds);
  bool Active();

 private:
  struct TAssObjects;
  // Under Mutex: a new track from the header (empty: the default style).
  bool OpenTrack(const std::string& header);
  std::mutex Mutex;
  std::unique_ptr<TAssObjects> Ass;  // guarded by Mutex
};

}  // namespace kst
