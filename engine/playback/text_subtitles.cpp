#include "engine/playback/text_subtitles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/binding/ass_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/overlay.h"
#include "engine/playback/subtitle_blend.h"

namespace kst {

namespace {

// libass speaks about fonts on every start; what it says is not the user's business.
void QuietMessages(int, const char*, va_list, void*) {}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Tag(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* e = ff::av_dict_get(tags, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

// Muxers write fonts under several mimetypes, or a generic one with the
// font's file name.
bool SaysFont(const std::string& mimetype, const std::string& fileName) {
  static constexpr std::string_view kFontTypes[] = {"application/x-truetype-font", "application/vnd.ms-opentype",
                                                    "font/ttf", "font/otf", "font/sfnt", "application/font-sfnt",
                                                    "application/x-font-ttf", "application/x-font-otf"};
  const std::string type = Lower(mimetype);
  for (const std::string_view known : kFontTypes)
    if (type == known) return true;
  const std::string name = Lower(fileName);
  return name.ends_with(".ttf") || name.ends_with(".otf") || name.ends_with(".ttc");
}

// An event that changes while it is shown: animation and fades (\t, \move,
// \fad, \fade), karaoke (\k, \K, \kf, \ko), or a scrolling effect. A
// backslash outside an override block only costs a render.
bool Moves(const ASS_Event& e) {
  if (e.Effect && *e.Effect) return true;
  if (!e.Text) return false;
  const std::string_view text(e.Text);
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    const std::string_view tag = text.substr(at + 1);
    if (tag.starts_with("t") || tag.starts_with("k") || tag.starts_with("K") || tag.starts_with("move") ||
        tag.starts_with("fad"))
      return true;
  }
  return false;
}

// The span of track time around NOW (ms) in which what libass renders stays
// as at NOW: no event starts or ends in it and none shown moves (then it is
// empty).
std::pair<long long, long long> StillSpan(const ASS_Track& track, long long now) {
  long long from = std::numeric_limits<long long>::min(), until = std::numeric_limits<long long>::max();
  for (int i = 0; i < track.n_events; ++i) {
    const ASS_Event& e = track.events[i];
    const long long end = e.Start + e.Duration;
    if (now < e.Start) {
      until = std::min(until, e.Start);
    } else if (now >= end) {
      from = std::max(from, end);
    } else {
      if (Moves(e)) return {0, 0};
      from = std::max(from, e.Start);
      until = std::min(until, end);
    }
  }
  return {from, until};
}

}  // namespace

std::string DefaultAssHeader() {
  return "[Script Info]\n"
         "ScriptType: v4.00+\n"
         "PlayResX: 384\n"
         "PlayResY: 288\n"
         "ScaledBorderAndShadow: yes\n"
         "\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,DejaVu Sans,18,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,0,0,1,1.5,0.5,"
         "2,20,20,16,1\n"
         "\n"
         "[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

std::vector<TAttachedFont> AttachedFonts(const AVFormatContext& input) {
  std::vector<TAttachedFont> fonts;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream* st = input.streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT || !par->extradata || par->extradata_size <= 0) continue;
    const std::string name = Tag(st->metadata, "filename");
    if (!SaysFont(Tag(st->metadata, "mimetype"), name)) continue;
    fonts.push_back({name, {par->extradata, static_cast<std::size_t>(par->extradata_size)}});
  }
  return fonts;
}

struct TTextSubtitles::TAssObjects {
  ASS_Library* Library = nullptr;
  ASS_Renderer* Renderer = nullptr;
  ASS_Track* Track = nullptr;
  int FrameWidth = 0;
  int FrameHeight = 0;
  // What libass rendered last (valid until it renders again) and the span
  // of track time, in ms, [StillFrom, StillUntil), in which it stays so.
  const ASS_Image* Last = nullptr;
  long long StillFrom = 0, StillUntil = 0;

  // The track or the frame changed: the next picture is rendered.
  void Forget() { StillFrom = StillUntil = 0; }

  ~TAssObjects() {
    if (Track) ass::ass_free_track(Track);
    if (Renderer) ass::ass_renderer_done(Renderer);
    if (Library) ass::ass_library_done(Library);
  }
};

TTextSubtitles::TTextSubtitles() = default;
TTextSubtitles::~TTextSubtitles() = default;

void TTextSubtitles::SetFonts(std::vector<TAttachedFont> fonts) {
  std::lock_guard lock(Mutex);
  Fonts = std::move(fonts);
}

void TTextSubtitles::SetFileOrigin(std::int64_t startUs) {
  std::lock_guard lock(Mutex);
  FileOriginMs = std::llround(static_cast<double>(startUs) / 1000.0);
}

bool TTextSubtitles::OpenTrack(const std::string& header) {
  if (!AssLoaded()) return false;
  if (!Ass) {
    auto objects = std::make_unique<TAssObjects>();
    objects->Library = ass::ass_library_init();
    if (!objects->Library) return false;
    ass::ass_set_message_cb(objects->Library, QuietMessages, nullptr);
    ass::ass_set_extract_fonts(objects->Library, 1);
    // The input's own fonts, before the renderer chooses among the fonts it knows.
    for (const TAttachedFont& font : Fonts)
      ass::ass_add_font(objects->Library, font.Name.c_str(), reinterpret_cast<const char*>(font.Bytes.data()),
                        static_cast<int>(font.Bytes.size()));
    objects->Renderer = ass::ass_renderer_init(objects->Library);
    if (!objects->Renderer) return false;
    // Fonts from fontconfig; the family names the style's font where it has none.
    ass::ass_set_fonts(objects->Renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    Ass = std::move(objects);
  }
  if (Ass->Track) ass::ass_free_track(Ass->Track);
  Ass->Forget();
  Ass->Track = ass::ass_new_track(Ass->Library);
  if (!Ass->Track) return false;
  std::vector<char> bytes(header.begin(), header.end());
  if (bytes.empty()) {
    const std::string text = DefaultAssHeader();
    bytes.assign(text.begin(), text.end());
  }
  ass::ass_process_codec_private(Ass->Track, bytes.data(), static_cast<int>(bytes.size()));
  return true;
}

bool TTextSubtitles::Open(const AVCodecContext& codec) {
  std::lock_guard lock(Mutex);
  // Only ASS and SSA headers carry the stream's own styles; the other
  // decoders' generic header gives way to the default style.
  const bool ownHeader = (codec.codec_id == AV_CODEC_ID_ASS || codec.codec_id == AV_CODEC_ID_SSA) &&
                         codec.subtitle_header && codec.subtitle_header_size > 0;
  return OpenTrack(ownHeader ? std::string(reinterpret_cast<const char*>(codec.subtitle_header),
                                           static_cast<std::size_t>(codec.subtitle_header_size))
                             : std::string());
}

bool TTextSubtitles::OpenExternal(const TExternalSubtitle& file) {
  std::lock_guard lock(Mutex);
  if (!OpenTrack(file.Header)) return false;
  std::string line;
  for (const TTextEvent& e : file.Events) {
    line = e.Line;  // libass parses in place
    ass::ass_process_chunk(Ass->Track, line.data(), static_cast<int>(line.size()), FileOriginMs + e.StartMs,
                           e.DurationMs);
  }
  return true;
}

void TTextSubtitles::Close() {
  std::lock_guard lock(Mutex);
  if (Ass && Ass->Track) {
    ass::ass_free_track(Ass->Track);
    Ass->Track = nullptr;
    Ass->Forget();
  }
}

bool TTextSubtitles::Active() {
  std::lock_guard lock(Mutex);
  return Ass && Ass->Track;
}

void TTextSubtitles::Feed(const AVSubtitle& subtitle, double ptsSeconds) {
  std::lock_guard lock(Mutex);
  if (!Ass || !Ass->Track) return;
  const TTextEvent timing = TextEventTiming(subtitle, ptsSeconds);
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect* rect = subtitle.rects[i];
    if (!rect || rect->type != SUBTITLE_ASS || !rect->ass) continue;
    ass::ass_process_chunk(Ass->Track, rect->ass, static_cast<int>(std::strlen(rect->ass)), timing.StartMs,
                           timing.DurationMs);
    Ass->Forget();
  }
}

void TTextSubtitles::Flush() {
  std::lock_guard lock(Mutex);
  if (Ass && Ass->Track) {
    ass::ass_flush_events(Ass->Track);
    Ass->Forget();
  }
}

void TTextSubtitles::Blend(TOverlay& overlay, double seconds) {
  std::lock_guard lock(Mutex);
  if (!Ass || !Ass->Track || overlay.Width <= 0 || overlay.Height <= 0) return;
  // Rendered at the picture's own size: the result is blended into the
  // picture, so snapshots and the frame hook carry it as on screen.
  if (overlay.Width != Ass->FrameWidth || overlay.Height != Ass->FrameHeight) {
    ass::ass_set_frame_size(Ass->Renderer, overlay.Width, overlay.Height);
    ass::ass_set_storage_size(Ass->Renderer, overlay.Width, overlay.Height);
    Ass->FrameWidth = overlay.Width;
    Ass->FrameHeight = overlay.Height;
    Ass->Forget();
  }
  // Each shown picture is a new one to blend into, but the text on it is
  // rendered only when it changes: while the same still events are due,
  // the images libass gave last serve (it keeps them until it renders again).
  const long long now = std::llround(seconds * 1000);
  if (now < Ass->StillFrom || now >= Ass->StillUntil) {
    int change = 0;
    Ass->Last = ass::ass_render_frame(Ass->Renderer, Ass->Track, now, &change);
    std::tie(Ass->StillFrom, Ass->StillUntil) = StillSpan(*Ass->Track, now);
  }
  // A picture borrowed from the decoder is copied before it is written.
  if (!Ass->Last) return;
  MakePixelsWritable(overlay);
  const TPictureView view = OverlayAsPicture(overlay);
  for (const ASS_Image* image = Ass->Last; image; image = image->next)
    BlendAssImage(view, *image, overlay.Width, overlay.Height);
}

}  // namespace kst
