// Text subtitles (SubRip, ASS/SSA, WebVTT, MP4 text): FFmpeg's decoders give
// ASS events, which go into a libass track made from the stream's header;
// the presenter renders the track at the picture's size and time and blends
// the images into the picture, where the bitmap subtitles go too.
//
// One per open file, in its subtitle output. The subtitle decoder thread
// feeds and flushes the track, the subtitle decoder opens and closes it as
// its stream opens and closes, the play thread renders: all under Mutex (the
// play thread takes it while holding the picture lock, nobody takes them
// the other way round).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// A font the input carries (a Matroska attachment): its file name and bytes,
// which stay the input's (valid while it is open).
struct TAttachedFont {
  std::string Name;
  std::span<const std::uint8_t> Bytes;
};
// The input's attachments whose mimetype or file extension says font.
std::vector<TAttachedFont> AttachedFonts(const AVFormatContext& input);

class TTextSubtitles {
 public:
  TTextSubtitles();
  ~TTextSubtitles();
  TTextSubtitles(const TTextSubtitles&) = delete;
  TTextSubtitles& operator=(const TTextSubtitles&) = delete;

  // Read thread at start-up, before any stream opens: the fonts libass is
  // given (ass_add_font) when it starts, so that styles naming them find them.
  void SetFonts(std::vector<TAttachedFont> fonts);
  // Read thread at start-up, before any stream opens: where the input's
  // time line starts (µs, its start time). The track runs on the input's
  // own times, which its streams' events carry; a file beside the input
  // counts from the film's start, as positions do, and is moved by this.
  void SetFileOrigin(std::int64_t startUs);
  // The subtitle decoder: a new track from the opened decoder's header (ASS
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
  std::vector<TAttachedFont> Fonts;  // guarded by Mutex
  long long FileOriginMs = 0;        // guarded by Mutex
};

}  // namespace kst
