#include "tools/gen/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tools/gen/av.h"
#include "tools/gen/picture.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kestrune::gen {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr AVRational kMillis = {1, 1000};

// Where encoded packets go: the muxer, or the image files. The packet's time
// stamps are in TIME_BASE; the sink may take its data.
using Sink = std::function<void(AVPacket* packet, AVRational time_base)>;

// What every track of one fixture shares.
struct TrackSetup {
  double duration_s;
  bool global_header;  // the container keeps codec headers out of band
  bool negative_ts;    // the container can store time stamps below zero
  int video_width;     // frame size subtitles are placed on
  int video_height;
};

std::string Str(std::string_view s) { return std::string(s); }

// How long a video or audio track lasts: its own length when it has one.
double Seconds(const Stream& s, const TrackSetup& setup) { return s.duration_s > 0 ? s.duration_s : setup.duration_s; }

const AVCodec* FindEncoder(std::string_view name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(Str(name).c_str());
  if (!codec) throw std::runtime_error("encoder " + Str(name) + " is not in this FFmpeg build");
  return codec;
}

CodecContext NewContext(const AVCodec* codec, const TrackSetup& setup) {
  CodecContext ctx(CheckAlloc(avcodec_alloc_context3(codec), "codec context"));
  // One thread and bit-exact modes: the same recipe must give the same bytes.
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  if (setup.global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return ctx;
}

// Opens CTX with the project's defaults for its codec, then the recipe's options.
void Open(AVCodecContext* ctx, const AVCodec* codec, const Stream& s) {
  Dictionary opts;
  if (std::string_view(codec->name) == "libx264") {
    av_dict_set(opts.Put(), "preset", "veryfast", 0);
    // Keyframes only on the GOP grid, never on a detected scene cut.
    av_dict_set(opts.Put(), "sc_threshold", "0", 0);
  }
  if (!s.options.empty()) {
    Check(av_dict_parse_string(opts.Put(), Str(s.options).c_str(), "=", ":", 0), "options of " + Str(s.codec));
  }
  Check(avcodec_open2(ctx, codec, opts.Put()), "opening encoder " + Str(s.codec));
  if (const AVDictionaryEntry* unused = av_dict_get(opts.Get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
    throw std::runtime_error("encoder " + Str(s.codec) + " has no option " + unused->key);
  }
}

// Sends FRAME (nullptr: end of stream) and hands every packet that comes out to SINK.
void Encode(AVCodecContext* ctx, const AVFrame* frame, AVPacket* pkt, const Sink& sink) {
  Check(avcodec_send_frame(ctx, frame), "encoding");
  for (;;) {
    const int err = avcodec_receive_packet(ctx, pkt);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    Check(err, "encoding");
    sink(pkt, ctx->time_base);
    av_packet_unref(pkt);
  }
}

Packet NewPacket() { return Packet(CheckAlloc(av_packet_alloc(), "packet")); }

// One output stream: makes its content, encodes it and passes packets on.
class Track {
 public:
  explicit Track(Sink sink) : sink_(std::move(sink)) {}
  virtual ~Track() = default;
  // Time of the next unit this track makes; kNever when done.
  virtual double NextTime() const = 0;
  virtual void Step() = 0;
  // Drains the encoder after the last Step().
  virtual void Finish() {}
  // Sets up the muxer's stream, before the header is written.
  virtual void Describe(AVStream* st) const = 0;

 protected:
  Sink sink_;
};

class VideoTrack final : public Track {
 public:
  VideoTrack(const Stream& s, const TrackSetup& setup, Sink sink)
      : Track(std::move(sink)),
        s_(s),
        setup_(setup),
        codec_(FindEncoder(s.codec)),
        total_(std::llround(Seconds(s, setup) * s.fps)),
        next_(s.start_frames) {
    OpenFor(s.width, s.height);
  }

  double NextTime() const override { return next_ < total_ ? static_cast<double>(next_) / s_.fps : kNever; }

  void Step() override {
    if (s_.resize_width > 0 && canvas_.width != s_.resize_width &&
        static_cast<double>(next_) / s_.fps >= s_.resize_at_s) {
      // A new encoder for the new size: the stream goes on with fresh headers
      // and a keyframe, as a broadcaster switching formats would send.
      Encode(ctx_.get(), nullptr, pkt_.get(), sink_);
      OpenFor(s_.resize_width, s_.resize_height);
    }
    DrawPicture(canvas_, s_.picture, next_, s_.fps);
    Check(av_frame_make_writable(frame_.get()), "video frame");
    const uint8_t* const src[1] = {canvas_.rgb.data()};
    const int src_stride[1] = {canvas_.width * 3};
    sws_scale(sws_.get(), src, src_stride, 0, canvas_.height, frame_->data, frame_->linesize);
    frame_->pts = next_++;
    Encode(ctx_.get(), frame_.get(), pkt_.get(), sink_);
  }

  void Finish() override { Encode(ctx_.get(), nullptr, pkt_.get(), sink_); }

  void Describe(AVStream* st) const override {
    Check(avcodec_parameters_from_context(st->codecpar, ctx_.get()), "video parameters");
    st->time_base = ctx_->time_base;
    st->avg_frame_rate = {s_.fps, 1};
    st->sample_aspect_ratio = ctx_->sample_aspect_ratio;
    if (s_.stream_sar.num) {
      // Muxers refuse a stream SAR that contradicts the parameters' SAR, so both
      // carry the container's value; the bitstream keeps the encoder's own.
      st->sample_aspect_ratio = {s_.stream_sar.num, s_.stream_sar.den};
      st->codecpar->sample_aspect_ratio = st->sample_aspect_ratio;
    }
  }

 private:
  void OpenFor(int width, int height) {
    ctx_ = NewContext(codec_, setup_);
    ctx_->width = width;
    ctx_->height = height;
    ctx_->pix_fmt = PixelFormat();
    ctx_->time_base = {1, s_.fps};
    ctx_->framerate = {s_.fps, 1};
    ctx_->gop_size = s_.keyframe_every ? s_.keyframe_every : s_.fps;
    if (s_.codec_sar.num) ctx_->sample_aspect_ratio = {s_.codec_sar.num, s_.codec_sar.den};
    const bool bt709 = s_.matrix == Matrix::Bt709;
    if (s_.tag_matrix) {
      ctx_->colorspace = bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
      ctx_->color_primaries = bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
      ctx_->color_trc = bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    }
    if (s_.full_range) ctx_->color_range = AVCOL_RANGE_JPEG;
    Open(ctx_.get(), codec_, s_);
    canvas_ = Canvas(width, height);
    sws_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, ctx_->pix_fmt,
                              SWS_BICUBIC | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    CheckAlloc(sws_.get(), "colour converter");
    if (bt709 || s_.full_range) {
      // The output's matrix and range; the RGB side stays as it was.
      int *from = nullptr, *to = nullptr;
      int from_range = 0, to_range = 0, brightness = 0, contrast = 0, saturation = 0;
      Check(sws_getColorspaceDetails(sws_.get(), &from, &from_range, &to, &to_range, &brightness, &contrast,
                                     &saturation),
            "colour converter");
      const int* matrix = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
      Check(sws_setColorspaceDetails(sws_.get(), from, from_range, matrix, s_.full_range ? 1 : 0, brightness, contrast,
                                     saturation),
            "colour converter");
    }
    frame_.reset(CheckAlloc(av_frame_alloc(), "video frame"));
    frame_->format = ctx_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    Check(av_frame_get_buffer(frame_.get(), 0), "video frame");
  }

  // 4:2:0 where the encoder takes it, else its first format (RGB for PNG).
  AVPixelFormat PixelFormat() const {
    const AVPixelFormat* formats = codec_->pix_fmts;
    if (!formats) return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
      if (*f == AV_PIX_FMT_YUV420P) return *f;
    }
    return formats[0];
  }

  const Stream& s_;
  const TrackSetup& setup_;
  const AVCodec* codec_;
  std::int64_t total_;
  std::int64_t next_ = 0;
  CodecContext ctx_;
  Sws sws_;
  Frame frame_;
  Packet pkt_ = NewPacket();
  Canvas canvas_{0, 0};
};

class AudioTrack final : public Track {
 public:
  AudioTrack(const Stream& s, const TrackSetup& setup, Sink sink)
      : Track(std::move(sink)), s_(s), total_(std::llround(Seconds(s, setup) * s.sample_rate)), phase_(s.channels, 0.0) {
    const AVCodec* codec = FindEncoder(s.codec);
    if (codec->supported_samplerates) {
      bool found = false;
      for (const int* r = codec->supported_samplerates; *r; ++r) found |= *r == s.sample_rate;
      if (!found) throw std::runtime_error(Str(s.codec) + " does not take " + std::to_string(s.sample_rate) + " Hz");
    }
    ctx_ = NewContext(codec, setup);
    ctx_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx_->sample_rate = s.sample_rate;
    av_channel_layout_default(&ctx_->ch_layout, s.channels);
    ctx_->time_base = {1, s.sample_rate};
    Open(ctx_.get(), codec, s);
    if (!setup.negative_ts) {
      // Encoders with priming (AAC, Vorbis, MP2...) put their first packets
      // before time 0. A container that cannot store that would shift every
      // stream instead, moving the video and subtitle times away from the
      // recipe's; so the audio is moved to start at 0, priming included (the
      // tone is heard that many samples late).
      sink_ = [inner = std::move(sink_), shift = std::optional<int64_t>()](AVPacket* pkt,
                                                                           AVRational time_base) mutable {
        if (!shift) shift = pkt->pts < 0 ? -pkt->pts : 0;
        pkt->pts += *shift;
        pkt->dts += *shift;
        inner(pkt, time_base);
      };
    }
    // PCM encoders take any length; give them a usual block.
    frame_size_ = ctx_->frame_size > 0 ? ctx_->frame_size : 1024;
    pad_last_ = !(codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
  }

  double NextTime() const override { return done_ < total_ ? static_cast<double>(done_) / s_.sample_rate : kNever; }

  void Step() override {
    const int real = static_cast<int>(std::min<std::int64_t>(frame_size_, total_ - done_));
    Frame frame(CheckAlloc(av_frame_alloc(), "audio frame"));
    frame->format = ctx_->sample_fmt;
    frame->sample_rate = ctx_->sample_rate;
    frame->nb_samples = pad_last_ ? frame_size_ : real;
    Check(av_channel_layout_copy(&frame->ch_layout, &ctx_->ch_layout), "audio frame");
    Check(av_frame_get_buffer(frame.get(), 0), "audio frame");
    for (int i = 0; i < frame->nb_samples; ++i) {
      for (int c = 0; c < s_.channels; ++c) Store(frame.get(), i, c, i < real ? NextSample(done_ + i, c) : 0.0);
    }
    frame->pts = done_;
    done_ += real;
    Encode(ctx_.get(), frame.get(), pkt_.get(), sink_);
  }

  void Finish() override { Encode(ctx_.get(), nullptr, pkt_.get(), sink_); }

  void Describe(AVStream* st) const override {
    Check(avcodec_parameters_from_context(st->codecpar, ctx_.get()), "audio parameters");
    st->time_base = ctx_->time_base;
  }

 private:
  // Sample N of channel C; advances that channel's oscillator.
  double NextSample(std::int64_t n, int c) {
    double hz = s_.tone_hz[c] != 0 ? s_.tone_hz[c] : s_.tone_hz[0];
    if (s_.beep_hz != 0 && n % s_.sample_rate < s_.sample_rate / 5) hz = s_.beep_hz;
    const double v = kToneAmplitude * std::sin(phase_[c]);
    phase_[c] = std::fmod(phase_[c] + 2 * std::numbers::pi * hz / s_.sample_rate, 2 * std::numbers::pi);
    return v;
  }

  void Store(AVFrame* f, int i, int c, double v) const {
    const bool planar = av_sample_fmt_is_planar(ctx_->sample_fmt);
    const int bytes = av_get_bytes_per_sample(ctx_->sample_fmt);
    uint8_t* p = planar ? f->data[c] + static_cast<std::ptrdiff_t>(i) * bytes
                        : f->data[0] + (static_cast<std::ptrdiff_t>(i) * s_.channels + c) * bytes;
    switch (av_get_packed_sample_fmt(ctx_->sample_fmt)) {
      case AV_SAMPLE_FMT_U8:
        *p = static_cast<uint8_t>(128 + std::lrint(v * 127));
        break;
      case AV_SAMPLE_FMT_S16: {
        const auto x = static_cast<int16_t>(std::lrint(v * 32767));
        std::memcpy(p, &x, sizeof x);
        break;
      }
      case AV_SAMPLE_FMT_S32: {
        const auto x = static_cast<int32_t>(std::llrint(v * 2147483647.0));
        std::memcpy(p, &x, sizeof x);
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        const auto x = static_cast<float>(v);
        std::memcpy(p, &x, sizeof x);
        break;
      }
      case AV_SAMPLE_FMT_DBL:
        std::memcpy(p, &v, sizeof v);
        break;
      default:
        throw std::runtime_error(std::string("no writer for sample format ") +
                                 av_get_sample_fmt_name(ctx_->sample_fmt));
    }
  }

  const Stream& s_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  std::vector<double> phase_;
  CodecContext ctx_;
  int frame_size_ = 0;
  bool pad_last_ = false;
  Packet pkt_ = NewPacket();
};

class SubtitleTrack final : public Track {
 public:
  SubtitleTrack(const Stream& s, const TrackSetup& setup, Sink sink) : Track(std::move(sink)) {
    const AVCodec* codec = FindEncoder(s.codec);
    ctx_ = NewContext(codec, setup);
    ctx_->width = setup.video_width;
    ctx_->height = setup.video_height;
    ctx_->time_base = kMillis;
    // Text encoders convert ASS events and take their styles from the script's header.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    text_ = descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
    if (text_) {
      const std::size_t size = s.ass_header.size();
      ctx_->subtitle_header = CheckAlloc(static_cast<uint8_t*>(av_mallocz(size + 1)), "subtitle header");
      std::memcpy(ctx_->subtitle_header, s.ass_header.data(), size);
      ctx_->subtitle_header_size = static_cast<int>(size);
    }
    Open(ctx_.get(), codec, s);
    // DVB pages stay up until replaced, so each event is followed by an empty
    // one; a DVD packet carries its own end time.
    const bool clears = codec->id == AV_CODEC_ID_DVB_SUBTITLE;
    for (const SubtitleEvent& e : s.events) {
      cues_.push_back({e.start_s, &e});
      if (clears) cues_.push_back({e.end_s, nullptr});
    }
    std::stable_sort(cues_.begin(), cues_.end(), [](const Cue& a, const Cue& b) { return a.time < b.time; });
  }

  double NextTime() const override { return next_ < cues_.size() ? cues_[next_].time : kNever; }

  // A DVD packet stores its end in ticks of 1024/90000 s and the encoder
  // truncates, which would end a 1 s event 11 ms early. Asking for the nearest
  // tick, rounded up so truncation keeps it, reads back within half a tick.
  int64_t DisplayMillis(int64_t ms) const {
    if (ctx_->codec_id != AV_CODEC_ID_DVD_SUBTITLE) return ms;
    const int64_t ticks = (ms * 90 + 512) / 1024;
    return (ticks * 1024 + 89) / 90;
  }

  void Step() override {
    const Cue& cue = cues_[next_++];
    const int64_t start_ms = std::llround(cue.time * 1000);
    const int64_t end_ms = cue.event ? std::llround(cue.event->end_s * 1000) : start_ms;

    AVSubtitle sub{};
    sub.format = 0;  // bitmap
    sub.start_display_time = 0;
    sub.end_display_time = static_cast<uint32_t>(DisplayMillis(end_ms - start_ms));
    sub.pts = av_rescale_q(start_ms, kMillis, AVRational{1, AV_TIME_BASE});
    SubtitleBitmap bitmap;
    AVSubtitleRect rect{};
    AVSubtitleRect* rects[1] = {&rect};
    std::string line;
    if (cue.event && text_) {
      sub.format = 1;  // text
      line = std::to_string(next_ - 1) + ",0," + Str(cue.event->text);
      rect.type = SUBTITLE_ASS;
      rect.ass = line.data();
      sub.num_rects = 1;
      sub.rects = rects;
    } else if (cue.event) {
      bitmap = DrawSubtitle(*cue.event);
      rect.type = SUBTITLE_BITMAP;
      rect.x = cue.event->x;
      rect.y = cue.event->y;
      rect.w = bitmap.width;
      rect.h = bitmap.height;
      rect.nb_colors = static_cast<int>(bitmap.palette.size());
      rect.data[0] = bitmap.index.data();
      rect.linesize[0] = bitmap.width;
      rect.data[1] = reinterpret_cast<uint8_t*>(bitmap.palette.data());
      sub.num_rects = 1;
      sub.rects = rects;
    }
    std::vector<uint8_t> buf(1 << 20);
    const int size =
        Check(avcodec_encode_subtitle(ctx_.get(), buf.data(), static_cast<int>(buf.size()), &sub), "encoding subtitle");
    Packet pkt = NewPacket();
    Check(av_new_packet(pkt.get(), size), "subtitle packet");
    std::memcpy(pkt->data, buf.data(), static_cast<size_t>(size));
    pkt->pts = pkt->dts = start_ms;
    pkt->duration = end_ms - start_ms;
    pkt->flags |= AV_PKT_FLAG_KEY;
    sink_(pkt.get(), kMillis);
  }

  void Describe(AVStream* st) const override {
    Check(avcodec_parameters_from_context(st->codecpar, ctx_.get()), "subtitle parameters");
    st->time_base = kMillis;
  }

 private:
  struct Cue {
    double time;
    const SubtitleEvent* event;  // nullptr: clear the screen
  };
  CodecContext ctx_;
  bool text_ = false;
  std::vector<Cue> cues_;
  std::size_t next_ = 0;
};

// ASS events written as they are stored: "ReadOrder,Layer," and the event's
// line from the style on, with the script header as the stream's extradata.
class AssTrack final : public Track {
 public:
  AssTrack(const Stream& s, Sink sink) : Track(std::move(sink)), s_(s) {}

  double NextTime() const override { return next_ < s_.events.size() ? s_.events[next_].start_s : kNever; }

  void Step() override {
    const SubtitleEvent& e = s_.events[next_];
    const std::string line = std::to_string(next_) + ",0," + Str(e.text);
    ++next_;
    Packet pkt = NewPacket();
    Check(av_new_packet(pkt.get(), static_cast<int>(line.size())), "ASS packet");
    std::memcpy(pkt->data, line.data(), line.size());
    pkt->pts = pkt->dts = std::llround(e.start_s * 1000);
    pkt->duration = std::llround(e.end_s * 1000) - pkt->pts;
    pkt->flags |= AV_PKT_FLAG_KEY;
    sink_(pkt.get(), kMillis);
  }

  void Describe(AVStream* st) const override {
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_ASS;
    const std::size_t size = s_.ass_header.size();
    st->codecpar->extradata = CheckAlloc(static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE)),
                                         "ASS header");
    std::memcpy(st->codecpar->extradata, s_.ass_header.data(), size);
    st->codecpar->extradata_size = static_cast<int>(size);
    st->time_base = kMillis;
  }

 private:
  const Stream& s_;
  std::size_t next_ = 0;
};

// A file attached to the container (fonts in Matroska): no packets, only
// the bytes, its name and its mimetype in the stream's header.
class AttachmentTrack final : public Track {
 public:
  AttachmentTrack(const Stream& s, Sink sink) : Track(std::move(sink)), s_(s) {
    std::ifstream file(Str(s.attach_file), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.is_open() || bytes_.empty()) throw std::runtime_error("cannot read " + Str(s.attach_file));
  }

  double NextTime() const override { return kNever; }
  void Step() override {}

  void Describe(AVStream* st) const override {
    st->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    st->codecpar->codec_id = AV_CODEC_ID_TTF;
    st->codecpar->extradata = CheckAlloc(
        static_cast<uint8_t*>(av_mallocz(bytes_.size() + AV_INPUT_BUFFER_PADDING_SIZE)), "attachment");
    std::memcpy(st->codecpar->extradata, bytes_.data(), bytes_.size());
    st->codecpar->extradata_size = static_cast<int>(bytes_.size());
    const std::string name = std::filesystem::path(Str(s_.attach_file)).filename().string();
    av_dict_set(&st->metadata, "filename", name.c_str(), 0);
    av_dict_set(&st->metadata, "mimetype", Str(s_.codec).c_str(), 0);
  }

 private:
  const Stream& s_;
  std::vector<char> bytes_;
};

// Opaque payloads, one per second, for a stream no decoder handles.
class DataTrack final : public Track {
 public:
  DataTrack(const Stream& s, const TrackSetup& setup, Sink sink) : Track(std::move(sink)), setup_(setup) {
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(Str(s.codec).c_str());
    if (!d) throw std::runtime_error("no codec named " + Str(s.codec));
    codec_id_ = d->id;
  }

  double NextTime() const override { return next_ < setup_.duration_s ? static_cast<double>(next_) : kNever; }

  void Step() override {
    const std::string payload = "kestrune data " + std::to_string(next_);
    Packet pkt = NewPacket();
    Check(av_new_packet(pkt.get(), static_cast<int>(payload.size())), "data packet");
    std::memcpy(pkt->data, payload.data(), payload.size());
    pkt->pts = pkt->dts = next_ * 1000;
    pkt->duration = 1000;
    pkt->flags |= AV_PKT_FLAG_KEY;
    ++next_;
    sink_(pkt.get(), kMillis);
  }

  void Describe(AVStream* st) const override {
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    st->codecpar->codec_id = codec_id_;
    // Containers name data streams by tag and know none for opaque data.
    st->codecpar->codec_tag = MKTAG('K', 'S', 'T', 'D');
    st->time_base = kMillis;
  }

 private:
  const TrackSetup& setup_;
  AVCodecID codec_id_ = AV_CODEC_ID_NONE;
  int64_t next_ = 0;
};

std::unique_ptr<Track> MakeTrack(const Stream& s, const TrackSetup& setup, Sink sink) {
  switch (s.media) {
    case Media::Video:
      return std::make_unique<VideoTrack>(s, setup, std::move(sink));
    case Media::Audio:
      return std::make_unique<AudioTrack>(s, setup, std::move(sink));
    case Media::Subtitle:
      if (s.codec == "ass") return std::make_unique<AssTrack>(s, std::move(sink));
      return std::make_unique<SubtitleTrack>(s, setup, std::move(sink));
    case Media::Data:
      return std::make_unique<DataTrack>(s, setup, std::move(sink));
    case Media::Attachment:
      return std::make_unique<AttachmentTrack>(s, std::move(sink));
  }
  throw std::runtime_error("unknown media kind");
}

TrackSetup SetupFor(const Fixture& f, const AVOutputFormat* muxer) {
  TrackSetup setup{f.duration_s, muxer && (muxer->flags & AVFMT_GLOBALHEADER),
                   muxer && (muxer->flags & AVFMT_TS_NEGATIVE), 720, 576};
  for (const Stream& s : f.streams) {
    if (s.media == Media::Video) {
      setup.video_width = s.width;
      setup.video_height = s.height;
      break;
    }
  }
  return setup;
}

// Runs all tracks to the end, always advancing the one that is furthest behind
// so the packets reach the muxer roughly in time order.
void RunTracks(const std::vector<std::unique_ptr<Track>>& tracks) {
  for (;;) {
    Track* next = nullptr;
    for (const auto& t : tracks) {
      if (t->NextTime() != kNever && (!next || t->NextTime() < next->NextTime())) next = t.get();
    }
    if (!next) break;
    next->Step();
  }
  for (const auto& t : tracks) t->Finish();
}

void WriteImages(const Fixture& f, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string pattern = std::filesystem::path(f.name).filename().string();
  int number = 1;
  const TrackSetup setup = SetupFor(f, nullptr);
  std::vector<std::unique_ptr<Track>> tracks;
  for (const Stream& s : f.streams) {
    tracks.push_back(MakeTrack(s, setup, [&](AVPacket* pkt, AVRational) {
      char file[256];
      std::snprintf(file, sizeof file, pattern.c_str(), number++);
      std::ofstream out(dir / file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(pkt->data), pkt->size);
      if (!out) throw std::runtime_error("cannot write " + (dir / file).string());
    }));
  }
  RunTracks(tracks);
}

// Rewrites the transport stream at PATH without its SDT packets.
void DropServiceTable(const std::filesystem::path& path) {
  constexpr std::size_t kTsPacket = 188;
  std::vector<char> in;
  {
    std::ifstream file(path, std::ios::binary);
    in.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (in.size() % kTsPacket != 0) throw std::runtime_error("transport stream is not whole packets");
  std::vector<char> out;
  out.reserve(in.size());
  for (std::size_t at = 0; at < in.size(); at += kTsPacket) {
    const auto* p = reinterpret_cast<const unsigned char*>(&in[at]);
    if (p[0] != 0x47) throw std::runtime_error("transport stream lost sync");
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid != 0x11) out.insert(out.end(), in.begin() + at, in.begin() + at + kTsPacket);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("cannot rewrite " + path.string());
}

// Applies each patch of F to the file at PATH; each must match exactly once.
void ApplyPatches(const Fixture& f, const std::filesystem::path& path) {
  std::string bytes;
  {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  for (const Patch& p : f.patches) {
    if (p.from.size() != p.to.size()) throw std::runtime_error("patch changes the file's length");
    const std::size_t at = bytes.find(p.from);
    if (at == std::string::npos || bytes.find(p.from, at + 1) != std::string::npos)
      throw std::runtime_error("patch does not match exactly once in " + path.string());
    bytes.replace(at, p.to.size(), p.to);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot rewrite " + path.string());
}

// Hands CHAPTERS to the muxer: the context frees the array and each chapter
// with its tags, so they are allocated as libavformat allocates its own.
void AddChapters(AVFormatContext* oc, std::span<const Chapter> chapters) {
  oc->chapters = static_cast<AVChapter**>(CheckAlloc(av_calloc(chapters.size(), sizeof(AVChapter*)), "chapters"));
  for (const Chapter& c : chapters) {
    auto* chapter = static_cast<AVChapter*>(CheckAlloc(av_mallocz(sizeof(AVChapter)), "chapter"));
    oc->chapters[oc->nb_chapters++] = chapter;
    chapter->id = oc->nb_chapters;  // Matroska takes it as the chapter's UID, which must not be 0
    chapter->time_base = kMillis;
    chapter->start = std::llround(c.start_s * 1000);
    chapter->end = std::llround(c.end_s * 1000);
    if (!c.title.empty()) av_dict_set(&chapter->metadata, "title", Str(c.title).c_str(), 0);
  }
}

// OFFSET_US moves every time stamp later (a late start; a second part follows the first).
void WriteMuxed(const Fixture& f, const std::filesystem::path& path, std::int64_t offset_us = 0) {
  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, Str(f.format).c_str(), path.c_str()), "muxer " + Str(f.format));
  OutputContext oc(raw);
  oc->flags |= AVFMT_FLAG_BITEXACT;
  oc->output_ts_offset = offset_us;
  for (const Tag& t : f.metadata) av_dict_set(&oc->metadata, Str(t.key).c_str(), Str(t.value).c_str(), 0);

  const TrackSetup setup = SetupFor(f, oc->oformat);
  std::vector<std::unique_ptr<Track>> tracks;
  for (const Stream& s : f.streams) {
    AVStream* st = CheckAlloc(avformat_new_stream(oc.get(), nullptr), "stream");
    // The muxer may change the stream's time base in the header, so it is read per packet.
    tracks.push_back(MakeTrack(s, setup, [&oc, st](AVPacket* pkt, AVRational time_base) {
      pkt->stream_index = st->index;
      av_packet_rescale_ts(pkt, time_base, st->time_base);
      Check(av_interleaved_write_frame(oc.get(), pkt), "writing packet");
    }));
    tracks.back()->Describe(st);
    if (!s.language.empty()) av_dict_set(&st->metadata, "language", Str(s.language).c_str(), 0);
    if (!s.title.empty()) av_dict_set(&st->metadata, "title", Str(s.title).c_str(), 0);
  }
  for (const Program& p : f.programs) {
    AVProgram* program = CheckAlloc(av_new_program(oc.get(), p.id), "program");
    if (!p.provider.empty()) av_dict_set(&program->metadata, "service_provider", Str(p.provider).c_str(), 0);
    if (!p.name.empty()) av_dict_set(&program->metadata, "service_name", Str(p.name).c_str(), 0);
    for (std::size_t i = 0; i < f.streams.size(); ++i) {
      if (f.streams[i].program == p.id) av_program_add_stream_index(oc.get(), p.id, static_cast<unsigned>(i));
    }
  }

  if (!f.chapters.empty()) AddChapters(oc.get(), f.chapters);

  if (!(oc->oformat->flags & AVFMT_NOFILE)) Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), path.string());
  Check(avformat_write_header(oc.get(), nullptr), "writing header");
  RunTracks(tracks);
  Check(av_write_trailer(oc.get()), "writing trailer");
  if (oc->pb) Check(avio_closep(&oc->pb), "closing " + path.string());

  if (f.drop_service_table) DropServiceTable(path);
  if (!f.patches.empty()) ApplyPatches(f, path);
}

}  // namespace

void WriteFixture(const Fixture& fixture, const std::filesystem::path& path) {
  const std::int64_t start_us = std::llround(fixture.start_s * AV_TIME_BASE);
  if (fixture.format == "image2") {
    WriteImages(fixture, path);
  } else {
    WriteMuxed(fixture, path, start_us);
  }
  if (fixture.then_streams.empty()) return;
  Fixture then = fixture;
  then.streams = fixture.then_streams;
  then.duration_s = fixture.then_duration_s;
  then.chapters = {};
  std::filesystem::path part = path;
  part += ".then";
  WriteMuxed(then, part, start_us + std::llround(fixture.duration_s * AV_TIME_BASE));
  {
    std::ifstream in(part, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot append to " + path.string());
  }
  std::filesystem::remove(part);
}

void WriteSideFiles(const Fixture& fixture, const std::filesystem::path& path) {
  for (const SideFile& side : fixture.beside) {
    std::filesystem::path beside = path;
    beside.replace_filename(path.stem().string() + Str(side.suffix));
    std::ofstream file(beside, std::ios::binary | std::ios::trunc);
    file.write(side.bytes.data(), static_cast<std::streamsize>(side.bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + beside.string());
  }
}

}  // namespace kestrune::gen
