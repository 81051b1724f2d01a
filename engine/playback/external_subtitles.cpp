/*
 * Finds the subtitle files that belong to a media path and turns each into a list of timed ASS
 * lines held in memory. LoadSideSubtitles gathers the paths and passes each to ReadSubtitleFile,
 * which logs the outcome of ReadExternalSubtitle. That function reads the bytes itself only to
 * choose an encoding; FFmpeg then opens the same path again, and each packet is recoded, where
 * needed, before the decoder sees it. Nothing is kept between calls: results go into the caller's
 * objects.
 */
#include "engine/playback/external_subtitles.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/util/av_owners.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSubtitleExtensions[] = {".srt", ".ass", ".ssa", ".vtt"};
// A file bigger than this is no subtitle file.
constexpr std::uintmax_t kMaxSubtitleBytes = 16u << 20;
// As for embedded text: an event without an end stays this long.

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The extension comes with its dot and in any case: ".SRT" is lowered to ".srt" and matches.
bool IsSubtitleExtension(const std::string& ext) {
  const std::string lower = Lower(ext);
  return std::any_of(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions),
                     [&](const char* e) { return lower == e; });
}

// A language tag as people write it: "en", "eng", "pt-BR".
bool IsLanguageTag(const std::string& tag) {
  // Keeps other suffixes from passing as languages: "part2" fails on its digit, though any word of
  // two to eight letters passes. The cast matters because isalpha is undefined for negative char
  // values.
  if (tag.size() < 2 || tag.size() > 8 || !std::isalpha(static_cast<unsigned char>(tag[0]))) return false;
  return std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalpha(c) || c == '-'; });
}

// True when the bytes are UTF-8 throughout (overlong forms and surrogates refused).
bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    int more = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read: with
    // 3 bytes, a three-byte lead at index 1 gives 1 + 2 >= 3.
    if (i + more >= bytes.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char n = static_cast<unsigned char>(bytes[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      code = (code << 6) | (n & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. A proper E2 82 AC goes
    // 0x2, 0x82, 0x20AC and passes the 0x800 minimum.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

// Recodes a file's events to UTF-8 one by one. An event the file's encoding
// cannot read (Windows-1252 leaves five bytes undefined) is read as
// ISO-8859-1, which maps every byte: its text stays, where the library's own
// recoding would drop the whole event.
class TEventRecoder {
 public:
  explicit TEventRecoder(const std::string& encoding) : cd_(iconv_open("UTF-8", encoding.c_str())) {}
  ~TEventRecoder() {
    if (Ready()) iconv_close(cd_);
  }
  TEventRecoder(const TEventRecoder&) = delete;
  TEventRecoder& operator=(const TEventRecoder&) = delete;
  // The encoding is known.
  bool Ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Out: the bytes in UTF-8. False when they were read as ISO-8859-1.
  bool Recode(std::string_view in, std::string& out);

 private:
  iconv_t cd_;
};

bool TEventRecoder::Recode(std::string_view in, std::string& out) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  char* from = const_cast<char*>(in.data());       // iconv does not write it
  std::size_t left = in.size();
  // Four bytes for each input byte, plus 16 so that an empty event still has a buffer that
  // doubling can enlarge.
  out.assign(in.size() * 4 + 16, '\0');
  char* to = out.data();
  std::size_t room = out.size();
  for (;;) {
    // The second call, without input, writes out whatever the converter still holds back. Both
    // must succeed before the text counts as complete; either may run out of room.
    if (iconv(cd_, &from, &left, &to, &room) != static_cast<std::size_t>(-1) &&
        iconv(cd_, nullptr, nullptr, &to, &room) != static_cast<std::size_t>(-1)) {
      out.resize(out.size() - room);
      return true;
    }
    // Only a full buffer is worth another round, and iconv has moved the input pointer on, so
    // conversion resumes where it stopped. An undefined or cut-off character leaves the loop for
    // the byte-by-byte reading below.
    if (errno != E2BIG) break;
    // The offset is taken before resizing, which may move the buffer and leave the old output
    // pointer dangling.
    const std::size_t used = out.size() - room;
    out.resize(out.size() * 2);
    to = out.data() + used;
    room = out.size() - used;
  }
  // Drops the partial output and starts the event again from its first byte, so one event never
  // mixes two encodings. Example: E9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
  out.clear();
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return false;
}

// Packet with its bytes replaced by Bytes, into Out.
bool WithBytes(const AVPacket& packet, const std::string& bytes, TPacketRef& out) {
  out.Reset();
  // Allocated before the fields are copied, because av_new_packet sets them to their defaults.
  if (ff::av_new_packet(out.Get(), static_cast<int>(bytes.size())) < 0) return false;
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->pts = packet.pts;
  out->dts = packet.dts;
  out->duration = packet.duration;
  out->pos = packet.pos;
  out->flags = packet.flags;
  out->stream_index = packet.stream_index;
  out->time_base = packet.time_base;
  return true;
}

}  // namespace

TTextEvent TextEventTiming(const AVSubtitle& subtitle, double ptsSeconds) {
  constexpr long long kUnknownDurationMs = 5000;
  TTextEvent timing;
  timing.StartMs = std::llround(ptsSeconds * 1000) + subtitle.start_display_time;
  // Subtracted as signed 64-bit, so an end before the start turns negative instead of wrapping to
  // a huge duration. With a packet time of 12.5 s, start 0 and end 2000, the event starts at 12500
  // and lasts 2000; with start 300 and end 100 the difference is -200 and the fixed duration
  // applies.
  timing.DurationMs = static_cast<long long>(subtitle.end_display_time) - subtitle.start_display_time;
  if (subtitle.end_display_time == 0 || subtitle.end_display_time == std::numeric_limits<std::uint32_t>::max() ||
      timing.DurationMs <= 0)
    timing.DurationMs = kUnknownDurationMs;
  return timing;
}

std::vector<TSideSubtitle> FindSideSubtitles(const std::string& mediaPath) {
  std::vector<TSideSubtitle> found;
  if (mediaPath.find("://") != std::string::npos) return found;
  const fs::path media(mediaPath);
  const std::string base = media.stem().string();
  std::error_code ec;
  // A bare file name has no parent path, so the current directory is searched. A directory that
  // cannot be opened gives an empty list, not an exception.
  fs::directory_iterator it(media.has_parent_path() ? media.parent_path() : fs::path("."), ec);
  if (ec) return found;
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    const fs::path name = entry.path().filename();
    if (!IsSubtitleExtension(name.extension().string())) continue;
    const std::string stem = name.stem().string();  // film or film.en
    if (stem == base) {
      // For the base "film", "film.en" has a dot at index 4 and gives the tag "en", while "film2"
      // has a '2' there and is passed over. The size test asks for at least one character after
      // the dot.
      found.push_back({entry.path().string(), ""});
    } else if (stem.size() > base.size() + 1 && stem.compare(0, base.size(), base) == 0 && stem[base.size()] == '.') {
      const std::string tag = stem.substr(base.size() + 1);
      if (IsLanguageTag(tag)) found.push_back({entry.path().string(), tag});
    }
  }
  // Directory order is unspecified; sorting keeps the positions, and with them the stream indices
  // counted from them, the same from one opening to the next.
  std::sort(found.begin(), found.end(), [](const TSideSubtitle& a, const TSideSubtitle& b) { return a.Path < b.Path; });
  return found;
}

std::string SubtitleEncodingFor(std::string_view bytes, const std::string& fallback) {
  // Byte-order marks: UTF-8 as it is; UTF-16 the demuxers convert themselves.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return "";
  // Plain ASCII and an empty file count as UTF-8. A single-byte E9 followed by a space does not:
  // E9 announces two continuation bytes and the space is none, so the fallback is chosen.
  return IsUtf8(bytes) ? "" : fallback;
}

bool ReadExternalSubtitle(const TSideSubtitle& file, const std::string& fallbackEncoding, TExternalSubtitle& out,
                          std::string& note, std::string& error) {
  std::error_code ec;
  // Checked before the whole file is read into memory; a missing file also ends here, through the
  // error code.
  const std::uintmax_t size = fs::file_size(file.Path, ec);
  if (ec || size > kMaxSubtitleBytes) {
    error = "not a subtitle file (" + (ec ? ec.message() : std::string("too large")) + ")";
    return false;
  }
  std::string bytes;
  {
    std::ifstream in(file.Path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string encoding = SubtitleEncodingFor(bytes, fallbackEncoding);

  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, file.Path.c_str(), nullptr, nullptr) < 0) {
    error = "no demuxer reads it";
    return false;
  }
  // Ownership is taken only after a successful open, since avformat_open_input frees the context
  // itself when it fails. From here each return closes the input.
  AVInputContextPtr input(raw);
  if (ff::avformat_find_stream_info(raw, nullptr) < 0 || raw->nb_streams < 1 ||
      raw->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    error = "it holds no subtitles";
    return false;
  }
  const AVStream* st = raw->streams[0];
  AVCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
  const AVCodec* decoder = nullptr;
  if (codec && ff::avcodec_parameters_to_context(codec.get(), st->codecpar) >= 0) {
    // The decoder needs the time base to turn a packet's duration into the event's end time;
    // without it, events would fall back to the fixed duration.
    codec->pkt_timebase = st->time_base;
    decoder = ff::avcodec_find_decoder(codec->codec_id);
  }
  std::optional<TEventRecoder> recoder;
  if (!encoding.empty()) {
    recoder.emplace(encoding);
    if (!recoder->Ready()) {
      error = "cannot be read as " + encoding;
      return false;
    }
  }
  // The decoder is set only when the codec context exists and took the parameters, so testing it
  // first guards the uses of codec that follow. Bitmap subtitles fail the text property test.
  if (!decoder || ff::avcodec_open2(codec.get(), decoder, nullptr) < 0 || !codec->codec_descriptor ||
      !(codec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB)) {
    error = "no text decoder reads it";
    return false;
  }

  // The result is first touched here, after the last failure return, so a refused file leaves the
  // caller's object as it was.
  out.Path = file.Path;
  out.Language = file.Language;
  out.Header.clear();
  if ((codec->codec_id == AV_CODEC_ID_ASS || codec->codec_id == AV_CODEC_ID_SSA) && codec->subtitle_header)
    out.Header.assign(reinterpret_cast<const char*>(codec->subtitle_header), codec->subtitle_header_size);
  out.Events.clear();
  TPacketRef packet;
  TPacketRef recoded;
  std::string text;
  int events = 0, asLatin1 = 0;
  // A read error ends the loop just as the end of the file does, and the events gathered so far
  // are kept.
  while (ff::av_read_frame(raw, packet.Get()) >= 0) {
    AVSubtitle sub{};
    int ready = 0;
    AVPacket* event = packet.Get();
    bool latin1 = false;
    if (recoder && packet->stream_index == 0 && packet->data) {
      latin1 = !recoder->Recode({reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size)},
                                text);
      // If the copy cannot be allocated, the decoder gets the original packet.
      if (WithBytes(*packet, text, recoded)) event = recoded.Get();
    }
    if (packet->stream_index == 0 && ff::avcodec_decode_subtitle2(codec.get(), &sub, &ready, event) >= 0 && ready) {
      ++events;
      asLatin1 += latin1;
      // The stream's time base gives seconds: 12500 at 1/1000 is 12.5. A packet without a time
      // counts from 0.
      const double pts = packet->pts == AV_NOPTS_VALUE ? 0 : RationalAsDouble(st->time_base) * packet->pts;
      const TTextEvent timing = TextEventTiming(sub, pts);
      // One event may hold several rectangles; each becomes an entry of its own with the same
      // timing. The line is copied into the entry, so freeing the subtitle afterwards is harmless.
      for (unsigned i = 0; i < sub.num_rects; ++i) {
        if (sub.rects[i]->type == SUBTITLE_ASS && sub.rects[i]->ass)
          out.Events.push_back({timing.StartMs, timing.DurationMs, sub.rects[i]->ass});
      }
      ff::avsubtitle_free(&sub);
    }
    packet.Reset();
    recoded.Reset();
  }
  if (recoder) {
    note = "not UTF-8, read as " + encoding;
    if (asLatin1 > 0)
      note += ", " + std::to_string(asLatin1) + (asLatin1 == 1 ? " event" : " events") + " of " +
              std::to_string(events) + " as ISO-8859-1";
  }
  return true;
}

bool HasSubtitleExtension(const std::string& path) { return IsSubtitleExtension(fs::path(path).extension().string()); }

bool ReadSubtitleFile(const TSideSubtitle& file, const std::string& fallbackEncoding, IPlaybackHost& host,
                      TExternalSubtitle& out) {
  std::string note, error;
  const std::string name = fs::path(file.Path).filename().string();
  if (!ReadExternalSubtitle(file, fallbackEncoding, out, note, error)) {
    host.Log(ltInfo, "Subtitle file " + name + " skipped: " + error + ".", false);
    return false;
  }
  if (!note.empty()) host.Log(ltInfo, "Subtitle file " + name + ": " + note + ".", false);
  return true;
}

std::vector<TExternalSubtitle> LoadSideSubtitles(const TPlaybackOptions& options, IPlaybackHost& host) {
  std::vector<TExternalSubtitle> loaded;
  std::vector<TSideSubtitle> files = FindSideSubtitles(options.FileName);
  for (const std::string& path : options.SubtitleFiles) {
    std::error_code ec;
    // Compares the files themselves, not their spelling, so a relative path or a link to a file
    // already listed is not loaded twice. A path that does not exist compares unequal, is added,
    // and is then logged as skipped.
    const bool known = std::any_of(files.begin(), files.end(),
                                   [&](const TSideSubtitle& f) { return fs::equivalent(f.Path, path, ec); });
    if (!known) files.push_back({path, ""});
  }
  for (const TSideSubtitle& file : files) {
    TExternalSubtitle subtitle;
    // Skipped files leave no gap: if the second of three fails, the third takes position 1.
    if (ReadSubtitleFile(file, options.SubtitleFallbackEncoding, host, subtitle)) loaded.push_back(std::move(subtitle));
  }
  return loaded;
}

}  // namespace kst
