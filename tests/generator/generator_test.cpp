// Reads every default fixture back and checks it holds what its recipe in
// tools/gen/fixtures.h promises, since the other tests rely on that. Also runs
// kestrune-gen itself for its cache, error and determinism behaviour.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/gen/av.h"
#include "tools/gen/fixtures.h"

namespace gen = kestrune::gen;
namespace fs = std::filesystem;

namespace {

// Makes an owned, null-terminated copy, needed for C calls and for joining with other strings,
// neither of which a string_view allows here.
std::string Str(std::string_view s) { return std::string(s); }

gen::InputContext Open(const gen::Fixture& f) {
  const std::string path = std::string(KESTRUNE_FIXTURE_DIR) + "/" + Str(f.name);
  // Image sequences get their demuxer by name; for the rest a null format lets FFmpeg detect the
  // container from the file.
  const AVInputFormat* format = f.format == "image2" ? av_find_input_format("image2") : nullptr;
  AVFormatContext* raw = nullptr;
  gen::Check(avformat_open_input(&raw, path.c_str(), format, nullptr), path);
  // Ownership starts only after a successful open, because avformat_open_input frees the context
  // itself when it fails.
  gen::InputContext ctx(raw);
  gen::Check(avformat_find_stream_info(ctx.get(), nullptr), path);
  return ctx;
}

AVMediaType TypeOf(gen::Media m) {
  switch (m) {
    case gen::Media::Video:
      return AVMEDIA_TYPE_VIDEO;
    case gen::Media::Audio:
      return AVMEDIA_TYPE_AUDIO;
    case gen::Media::Subtitle:
      return AVMEDIA_TYPE_SUBTITLE;
    case gen::Media::Data:
      return AVMEDIA_TYPE_DATA;
    case gen::Media::Attachment:
      return AVMEDIA_TYPE_ATTACHMENT;
  }
  return AVMEDIA_TYPE_UNKNOWN;
}

// A missing tag becomes a visible word, so callers can compare plain strings and still tell an
// absent tag from an empty one.
std::string Tag(const AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "<none>";
}

double Seconds(int64_t ts, AVRational tb) { return static_cast<double>(ts) * av_q2d(tb); }

// The container's start time in seconds, from AV_TIME_BASE units; an unknown start counts as 0.
double StartOf(const AVFormatContext* fc) {
  return fc->start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(fc->start_time) / AV_TIME_BASE;
}

gen::CodecContext OpenDecoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder");
  gen::CodecContext ctx(avcodec_alloc_context3(codec));
  gen::Check(avcodec_parameters_to_context(ctx.get(), st->codecpar), "decoder parameters");
  // The decoder needs the stream's time base to interpret packet timestamps, and
  // avcodec_parameters_to_context does not set it.
  ctx->pkt_timebase = st->time_base;
  gen::Check(avcodec_open2(ctx.get(), codec, nullptr), "opening decoder");
  return ctx;
}

// Decodes stream INDEX to the end, calling on_frame for each frame.
template <typename OnFrame>
void DecodeAll(AVFormatContext* fc, int index, OnFrame on_frame) {
  // The loop below reads the file to its end, so a caller needs a freshly opened context for each
  // stream it wants to decode.
  gen::CodecContext dec = OpenDecoder(fc->streams[index]);
  gen::Packet pkt(av_packet_alloc());
  gen::Frame frame(av_frame_alloc());
  // Takes frames until the decoder wants more input or is finished. Running it after each packet
  // leaves the decoder ready to accept the next one.
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      on_frame(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fc, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      gen::Check(avcodec_send_packet(dec.get(), pkt.get()), "decoding");
      drain();
    }
    av_packet_unref(pkt.get());
  }
  // The null packet marks the end of the stream, which releases frames the decoder still holds
  // back, such as reordered ones. Without it the last pictures would be missing from the count.
  avcodec_send_packet(dec.get(), nullptr);
  drain();
}

// The frame-index strip: cell i is bit 15 - i, read at the cell's centre.
int StripIndex(const AVFrame* f) {
  // At width 320 a cell is 20 pixels wide and is sampled at x = 10, 30, 50 and so on. Picture 5
  // has only cells 13 and 15 bright, which the loop shifts together to binary 101. Sixteen cells
  // can tell apart indexes 0 to 65535.
  const int cell = f->width / 16;
  const int y = gen::StripHeight(f->height) / 2;
  int index = 0;
  for (int i = 0; i < 16; ++i) {
    const int x = i * cell + cell / 2;
    const int bytes = f->format == AV_PIX_FMT_RGB24 ? 3 : 1;  // R of RGB, else luma
    index = index << 1 | (f->data[0][y * f->linesize[0] + x * bytes] > 128);
  }
  return index;
}

// Returns one sample scaled to -1..1, whatever the decoder's layout. Planar formats keep a buffer
// per channel; packed ones interleave them, so sample 3 of channel 1 in 16-bit stereo starts at
// byte (3 * 2 + 1) * 2 = 14.
double Sample(const AVFrame* f, int channel, int i) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int bytes = av_get_bytes_per_sample(fmt);
  const uint8_t* p =
      planar ? f->data[channel] + i * bytes : f->data[0] + (i * f->ch_layout.nb_channels + channel) * bytes;
  // Asking for the packed equivalent lets one case serve both the planar and the interleaved
  // variant of a format. The copies through memcpy avoid reading a number through a byte pointer
  // of another type.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default:
      throw std::runtime_error("sample format not handled by the test");
  }
}

// The result points into the fixture's own stream list, so callers can subtract the list's start
// to get the stream index. Null means there is no such stream, which the filters near the end of
// the file test for.
const gen::Stream* FirstOf(const gen::Fixture& f, gen::Media media) {
  for (const gen::Stream& s : f.streams) {
    if (s.media == media) return &s;
  }
  return nullptr;
}

// The default fixtures that PRED picks.
template <typename Pred>
std::vector<const gen::Fixture*> DefaultSet(Pred pred) {
  std::vector<const gen::Fixture*> set;
  for (const gen::Fixture& f : gen::kFixtures) {
    if (f.in_default_set && pred(f)) set.push_back(&f);
  }
  return set;
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "a.mkv" would
// become "a_mkv". Names that differ only in punctuation would collide.
std::string TestName(const testing::TestParamInfo<const gen::Fixture*>& info) {
  std::string name;
  for (char c : info.param->name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

using FixtureTest = testing::TestWithParam<const gen::Fixture*>;

TEST_P(FixtureTest, HasTheRecipesStreamsAndTimeline) {
  const gen::Fixture& f = *GetParam();
  gen::InputContext fc = Open(f);
  // A reader that reads the file's end for its duration meets a second
  // part's added streams there too.
  // An MP4 file with chapters also carries their track, after the recipe's streams.
  const std::size_t chapter_track = f.format == "mp4" && !f.chapters.empty() ? 1 : 0;
  // With two streams in the first part and three in the second, three are expected, plus one if an
  // MP4 has chapters. This must be fatal, since the loop below indexes the file's streams by the
  // recipe's positions.
  ASSERT_EQ(fc->nb_streams, std::max(f.streams.size(), f.then_streams.size()) + chapter_track);
  for (std::size_t i = 0; i < f.streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const gen::Stream& s = f.streams[i];
    const AVStream* st = fc->streams[i];
    const AVCodecParameters* par = st->codecpar;
    EXPECT_EQ(par->codec_type, TypeOf(s.media));
    if (s.media == gen::Media::Attachment) {
      // The file's bytes under its name and mimetype.
      std::ifstream file(Str(s.attach_file), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(par->extradata), static_cast<std::size_t>(par->extradata_size)),
                bytes);
      EXPECT_EQ(Tag(st->metadata, "filename"), fs::path(Str(s.attach_file)).filename().string());
      EXPECT_EQ(Tag(st->metadata, "mimetype"), s.codec);
    } else if (s.media != gen::Media::Data) {
      // The recipe names an encoder while the file reports a codec id, so the encoder is looked up
      // and its id compared.
      EXPECT_EQ(par->codec_id, avcodec_find_encoder_by_name(Str(s.codec).c_str())->id);
    }
    if (s.media == gen::Media::Video) {
      EXPECT_EQ(par->width, s.width);
      EXPECT_EQ(par->height, s.height);
    }
    if (s.media == gen::Media::Audio) {
      EXPECT_EQ(par->sample_rate, s.sample_rate);
      EXPECT_EQ(par->ch_layout.nb_channels, s.channels);
    }
    if (!s.language.empty()) {
      EXPECT_EQ(Tag(st->metadata, "language"), s.language);
    }
    // A zero numerator means the recipe sets no aspect ratio. The container's and the codec's
    // ratio are separate fields that may disagree, so both are checked; av_cmp_q compares values,
    // so 2:2 equals 1:1.
    if (s.stream_sar.num) {
      EXPECT_EQ(av_cmp_q(st->sample_aspect_ratio, {s.stream_sar.num, s.stream_sar.den}), 0);
      EXPECT_EQ(av_cmp_q(par->sample_aspect_ratio, {s.codec_sar.num, s.codec_sar.den}), 0);
    }
  }
  for (const gen::Tag& t : f.metadata) EXPECT_EQ(Tag(fc->metadata, Str(t.key).c_str()), t.value) << t.key;

  if (f.timestamps) {
    ASSERT_NE(fc->duration, AV_NOPTS_VALUE);
    EXPECT_NEAR(static_cast<double>(fc->duration) / AV_TIME_BASE, f.duration_s + f.then_duration_s, 0.1);
  } else {
    // A file without timestamps must show no duration and no time on each packet read. The packet
    // count guards against passing because nothing was read at all.
    EXPECT_EQ(fc->duration, AV_NOPTS_VALUE);
    gen::Packet pkt(av_packet_alloc());
    int packets = 0;
    while (av_read_frame(fc.get(), pkt.get()) >= 0) {
      ++packets;
      EXPECT_EQ(pkt->pts, AV_NOPTS_VALUE);
      EXPECT_EQ(pkt->dts, AV_NOPTS_VALUE);
      av_packet_unref(pkt.get());
    }
    EXPECT_GT(packets, 0);
  }
}

using ProgramTest = FixtureTest;

TEST_P(ProgramTest, HasTheRecipesPrograms) {
  const gen::Fixture& f = *GetParam();
  gen::InputContext fc = Open(f);
  ASSERT_EQ(fc->nb_programs, f.programs.size());
  for (const gen::Program& want : f.programs) {
    SCOPED_TRACE("program " + std::to_string(want.id));
    const AVProgram* p = nullptr;
    // Programs are matched by id, so their order in the file does not matter.
    for (unsigned i = 0; i < fc->nb_programs; ++i) {
      if (fc->programs[i]->id == want.id) p = fc->programs[i];
    }
    ASSERT_NE(p, nullptr);
    // Sets make the comparison independent of the order in which the program lists its streams. A
    // stream's index in the file equals its position in the recipe.
    std::set<unsigned> have(p->stream_index, p->stream_index + p->nb_stream_indexes), expected;
    for (std::size_t i = 0; i < f.streams.size(); ++i) {
      if (f.streams[i].program == want.id) expected.insert(static_cast<unsigned>(i));
    }
    EXPECT_EQ(have, expected);
    // Without the service table the names must be absent altogether, not merely empty.
    if (f.drop_service_table) {
      EXPECT_EQ(Tag(p->metadata, "service_provider"), "<none>");
      EXPECT_EQ(Tag(p->metadata, "service_name"), "<none>");
    } else {
      EXPECT_EQ(Tag(p->metadata, "service_provider"), want.provider);
      EXPECT_EQ(Tag(p->metadata, "service_name"), want.name);
    }
  }
}

// Every decoded picture shows its own index in the strip (or is the flat grey),
// in order and at the recipe's size, also across a size change; keyframes fall
// on the recipe's grid (each second unless it says otherwise).
using VideoTest = FixtureTest;

TEST_P(VideoTest, FramesShowTheirIndex) {
  const gen::Fixture& f = *GetParam();
  const gen::Stream* video = FirstOf(f, gen::Media::Video);
  gen::InputContext fc = Open(f);
  // The recipe's position doubles as the file's stream index. The pointer is not null, because the
  // suite is instantiated only with fixtures that have video.
  const int index = static_cast<int>(video - f.streams.data());
  // Every file of an image sequence stands alone.
  const bool intra_only = f.format == "image2";
  // The picture number at which the size changes, or -1 for no change: 2 s at 25 fps gives picture
  // 50.
  const int resize_at = video->resize_width ? static_cast<int>(std::lround(video->resize_at_s * video->fps)) : -1;
  // A stream that begins late counts its pictures from the time 0 all the same.
  int n = video->start_frames;
  DecodeAll(fc.get(), index, [&](const AVFrame* frame) {
    const bool resized = resize_at >= 0 && n >= resize_at;
    // A failed ASSERT inside this callback leaves only the callback, so decoding goes on with the
    // next picture while n stays where it was.
    ASSERT_EQ(frame->width, resized ? video->resize_width : video->width) << "frame " << n;
    ASSERT_EQ(frame->height, resized ? video->resize_height : video->height) << "frame " << n;
    // Seeking relies on the keyframe grid, counted anew from a size change.
    if (!intra_only) {
      const int spacing = video->keyframe_every ? video->keyframe_every : video->fps;
      const int first = resized ? resize_at : video->start_frames;
      // With a spacing of 25 and a size change at picture 60, keyframes are due at 0, 25 and 50,
      // then at 60, 85 and so on. Keyframes in other places fail too, since both sides must agree
      // for each picture.
      EXPECT_EQ(frame->key_frame != 0, (n - first) % spacing == 0) << "frame " << n;
    }
    if (video->picture == gen::Picture::Grey) {
      ASSERT_NEAR(frame->data[0][frame->height / 2 * frame->linesize[0] + frame->width / 2], 126, 3);
    } else {
      ASSERT_EQ(StripIndex(frame), n);
    }
    ++n;
  });
  // n began at the late start's offset, so it ends at the total counted from time 0, not at the
  // number of decoded pictures.
  EXPECT_EQ(n, std::lround((f.duration_s + f.then_duration_s) * video->fps));
}

// Each channel carries its tone at half scale: the peak and the rate of zero
// crossings are measured after the first 0.1 s (codec start-up).
using AudioTest = FixtureTest;

TEST_P(AudioTest, ChannelsCarryTheirTones) {
  const gen::Fixture& f = *GetParam();
  for (std::size_t i = 0; i < f.streams.size(); ++i) {
    const gen::Stream& s = f.streams[i];
    // Beeping streams are skipped here as well, because the fixture filter looks only at the first
    // audio stream.
    if (s.media != gen::Media::Audio || s.beep_hz != 0) continue;
    SCOPED_TRACE("stream " + std::to_string(i));
    gen::InputContext fc = Open(f);
    std::vector<double> peak(s.channels), crossings(s.channels);
    std::vector<int> sign(s.channels);  // -1, +1, or 0 before the first swing
    int64_t counted = 0, seen = 0;
    const int64_t skip = s.sample_rate / 10;
    DecodeAll(fc.get(), static_cast<int>(i), [&](const AVFrame* frame) {
      for (int k = 0; k < frame->nb_samples; ++k, ++seen) {
        // Skipped samples still advance seen through the loop header, but not counted, so the
        // measured time covers only what was analysed. At 48000 Hz the first 4800 samples per
        // channel are left out.
        if (seen < skip) continue;
        ++counted;
        for (int c = 0; c < s.channels; ++c) {
          const double v = Sample(frame, c, k);
          peak[c] = std::max(peak[c], std::abs(v));
          // A margin around zero so coding noise does not count as a crossing.
          const int now = v > 0.05 ? 1 : v < -0.05 ? -1 : 0;
          // Values within the margin leave the last sign in place, so a crossing counts only once
          // the signal has clearly reached the other side.
          if (now != 0 && now != sign[c]) {
            // Adds 1 except on the first swing, which has no earlier side to cross from.
            crossings[c] += sign[c] != 0;
            sign[c] = now;
          }
        }
      }
    });
    const double seconds = static_cast<double>(counted) / s.sample_rate;
    // Ensures enough audio was decoded for the rate to mean something, and keeps the division
    // below away from zero.
    ASSERT_GT(seconds, f.duration_s / 2);
    for (int c = 0; c < s.channels; ++c) {
      // A channel with no tone of its own is expected to carry the first channel's.
      const double hz = s.tone_hz[c] != 0 ? s.tone_hz[c] : s.tone_hz[0];
      EXPECT_NEAR(peak[c], gen::kToneAmplitude, 0.06) << "channel " << c;
      // A tone crosses zero twice per cycle: 1760 crossings in 2 s give 1760 / 2 / 2 = 440 Hz. The
      // 3% tolerance then allows about 13 Hz either way.
      EXPECT_NEAR(crossings[c] / 2 / seconds, hz, hz * 0.03) << "channel " << c;
    }
  }
}

// Subtitle events come back at their times, places and sizes, in their colour;
// DVB ones are followed by an empty page at their end.
using SubtitleTest = FixtureTest;

TEST_P(SubtitleTest, MatchTheirEvents) {
  const gen::Fixture& f = *GetParam();
  for (std::size_t i = 0; i < f.streams.size(); ++i) {
    const gen::Stream& s = f.streams[i];
    if (s.media != gen::Media::Subtitle) continue;
    SCOPED_TRACE("stream " + std::to_string(i));
    gen::InputContext fc = Open(f);
    const AVStream* st = fc->streams[i];
    gen::CodecContext dec = OpenDecoder(st);
    gen::Packet pkt(av_packet_alloc());
    // Shown events and empty pages advance separately, so each start is checked against its own
    // event and each clear against that event's end.
    std::size_t shown = 0, clears = 0;
    while (av_read_frame(fc.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == static_cast<int>(i)) {
        AVSubtitle sub{};
        int got = 0;
        gen::Check(avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()), "decoding subtitle");
        // Containers may start at a time other than zero, so the file's start is subtracted before
        // comparing with the recipe's times.
        const double t = Seconds(pkt->pts, st->time_base) - StartOf(fc.get());
        if (got && sub.num_rects == 0) {
          // Must stop the test on an extra empty page, since the next line indexes the events with
          // this counter.
          ASSERT_LT(clears, s.events.size());
          EXPECT_NEAR(t, s.events[clears++].end_s, 0.002);
        } else if (got) {
          ASSERT_LT(shown, s.events.size());
          const gen::SubtitleEvent& e = s.events[shown++];
          EXPECT_NEAR(t, e.start_s, 0.002);
          // UINT32_MAX means the decoder knows no end time, so there is no length to compare.
          if (sub.end_display_time != UINT32_MAX && st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
            // Stored in ticks of 1024/90000 s: half a tick is 5.7 ms.
            EXPECT_NEAR(sub.end_display_time / 1000.0, e.end_s - e.start_s, 0.006);
          }
          ASSERT_EQ(sub.num_rects, 1u);
          const AVSubtitleRect* r = sub.rects[0];
          if (dec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB) {
            // Text: the event's words come back after the last override
            // (ASS keeps the line as written, MP4 text rewrites overrides).
            ASSERT_EQ(r->type, SUBTITLE_ASS);
            const std::string line = r->ass ? r->ass : "";
            // With "{x}Hello" this keeps "Hello". Without a brace, rfind returns npos, and adding
            // 1 wraps to 0, so the whole text is kept.
            const std::string_view words = e.text.substr(e.text.rfind('}') + 1);
            EXPECT_TRUE(line.ends_with(words)) << line;
            if (st->codecpar->codec_id == AV_CODEC_ID_ASS) {
              EXPECT_TRUE(line.ends_with(e.text)) << line;
            }
            EXPECT_NEAR(sub.end_display_time / 1000.0, e.end_s - e.start_s, 0.002);
            // The continue below jumps past the shared cleanup, so the subtitle and packet must be
            // released here.
            avsubtitle_free(&sub);
            av_packet_unref(pkt.get());
            continue;
          }
          EXPECT_EQ(r->x, e.x);
          EXPECT_EQ(r->y, e.y);
          EXPECT_EQ(r->w, e.w);
          EXPECT_EQ(r->h, e.h);
          bool colour_found = false;
          const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
          for (int k = 0; k < r->w * r->h && !colour_found; ++k) {
            // Bitmap rows may be padded, so k is split into column and row: with width 10 and
            // linesize 16, k = 23 is column 3 of row 2, at byte 3 + 2 * 16 = 35. The byte found
            // there is an index into the palette.
            const uint32_t c = palette[r->data[0][k % r->w + k / r->w * r->linesize[0]]];
            colour_found = true;
            // Compares alpha and the three colours one byte at a time, each within 4, to allow for
            // rounding in colour conversion. One pixel that matches in all four is enough.
            for (int shift = 0; shift < 32; shift += 8) {
              colour_found &=
                  std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((e.argb >> shift) & 0xFF)) <= 4;
            }
          }
          EXPECT_TRUE(colour_found) << "no pixel of colour " << std::hex << e.argb;
        }
        avsubtitle_free(&sub);
      }
      av_packet_unref(pkt.get());
    }
    EXPECT_EQ(shown, s.events.size());
    if (s.codec == "dvbsub") {
      EXPECT_EQ(clears, s.events.size());
    }
  }
}

using DataTest = FixtureTest;

TEST_P(DataTest, PacketsArriveEachSecond) {
  const gen::Fixture& f = *GetParam();
  const gen::Stream* data = FirstOf(f, gen::Media::Data);
  gen::InputContext fc = Open(f);
  const int index = static_cast<int>(data - f.streams.data());
  gen::Packet pkt(av_packet_alloc());
  int n = 0;
  while (av_read_frame(fc.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      // n is both the number expected in the payload and the second at which the packet is due, so
      // a lost or reordered packet fails both checks.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(pkt->data), pkt->size), "kestrune data " + std::to_string(n));
      EXPECT_NEAR(Seconds(pkt->pts, fc->streams[index]->time_base), n, 0.001);
      ++n;
    }
    av_packet_unref(pkt.get());
  }
  // Packets fall at 0, 1, 2 and so on, so a started second counts in full: 2.5 s gives 3 packets.
  EXPECT_EQ(n, std::lround(std::ceil(f.duration_s)));
}

bool Any(const gen::Fixture&) { return true; }
bool HasPrograms(const gen::Fixture& f) { return !f.programs.empty(); }
bool HasVideo(const gen::Fixture& f) { return FirstOf(f, gen::Media::Video) != nullptr; }
// The demo's beeps change the tone each second, so it is left out.
bool HasSteadyTone(const gen::Fixture& f) {
  const gen::Stream* a = FirstOf(f, gen::Media::Audio);
  return a && a->beep_hz == 0;
}
bool HasSubtitles(const gen::Fixture& f) { return FirstOf(f, gen::Media::Subtitle) != nullptr; }
bool HasData(const gen::Fixture& f) { return FirstOf(f, gen::Media::Data) != nullptr; }

INSTANTIATE_TEST_SUITE_P(Default, FixtureTest, testing::ValuesIn(DefaultSet(Any)), TestName);
// Each alias of FixtureTest gives its tests a suite name of their own, which is what allows a
// different fixture filter for each suite.
INSTANTIATE_TEST_SUITE_P(Default, ProgramTest, testing::ValuesIn(DefaultSet(HasPrograms)), TestName);
INSTANTIATE_TEST_SUITE_P(Default, VideoTest, testing::ValuesIn(DefaultSet(HasVideo)), TestName);
INSTANTIATE_TEST_SUITE_P(Default, AudioTest, testing::ValuesIn(DefaultSet(HasSteadyTone)), TestName);
INSTANTIATE_TEST_SUITE_P(Default, SubtitleTest, testing::ValuesIn(DefaultSet(HasSubtitles)), TestName);
INSTANTIATE_TEST_SUITE_P(Default, DataTest, testing::ValuesIn(DefaultSet(HasData)), TestName);

struct GenRun {
  // The exit code, or -1 if the generator did not exit normally, for instance when killed by a
  // signal.
  int status;
  std::string out;
};

// Runs the generator through the shell and captures its standard output only; error messages are
// discarded. The arguments are not quoted, so spaces separate them and paths must not contain any.
GenRun Generator(const std::string& args) {
  const std::string cmd = std::string(KESTRUNE_BIN_DIR) + "/kestrune-gen " + args + " 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  GenRun run{0, {}};
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) run.out += buf;
  // pclose waits for the process to end. It must follow the reading loop, which empties the pipe
  // so the generator cannot block on a full one.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file that cannot be opened yields an empty string, so callers must rule that out before
// comparing two results.
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GeneratorRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrune-gen-test-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left. The directory is not
    // created here, so the generator has to make it.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(GeneratorRun, WritesOnceThenKeepsTheCachedFile) {
  const std::string wav = Str(gen::names::kAudioS16);
  GenRun first = Generator(dir_.string() + " " + wav);
  EXPECT_EQ(first.status, 0);
  // The generator prints the path of each file it writes. An empty output in the second run
  // therefore means the cached file was kept, which the unchanged write time confirms.
  EXPECT_EQ(first.out, (dir_ / wav).string() + "\n");
  const auto written = fs::last_write_time(dir_ / wav);

  GenRun second = Generator(dir_.string() + " " + wav);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(fs::last_write_time(dir_ / wav), written);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << "left behind: " << entry.path();
  }
}

TEST_F(GeneratorRun, RewritesWhatAnotherGeneratorBuildMade) {
  const std::string wav = Str(gen::names::kAudioS16);
  ASSERT_EQ(Generator(dir_.string() + " " + wav).status, 0);
  // Replaces the stamp file with one whose stamp is not expected to match this build. The
  // temporary stream closes at the end of the statement, so the content is on disk before the next
  // run reads it.
  std::ofstream(dir_ / ".kestrune-gen-stamps") << "0123456789abcdef " << wav << "\n";
  GenRun again = Generator(dir_.string() + " " + wav);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, (dir_ / wav).string() + "\n");
}

TEST_F(GeneratorRun, RefusesUnknownNamesWithoutWriting) {
  // The valid name comes first on purpose: a generator that checked names while writing would
  // already have produced that file.
  GenRun run = Generator(dir_.string() + " " + Str(gen::names::kAudioS16) + " no_such_fixture.mkv");
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(fs::exists(dir_ / gen::names::kAudioS16));
}

TEST_F(GeneratorRun, SameRecipeGivesSameBytes) {
  const std::string names = Str(gen::names::kAvH264Aac) + " " + Str(gen::names::kDvdSub) + " " +
                            Str(gen::names::kDvbSub2Prog) + " " + Str(gen::names::kAvMkv);
  // Separate directories keep the second run from finding the first one's cached files, so both
  // really generate.
  ASSERT_EQ(Generator((dir_ / "a").string() + " " + names).status, 0);
  ASSERT_EQ(Generator((dir_ / "b").string() + " " + names).status, 0);
  for (std::string_view name :
       {gen::names::kAvH264Aac, gen::names::kDvdSub, gen::names::kDvbSub2Prog, gen::names::kAvMkv}) {
    const std::string a = Bytes(dir_ / "a" / name);
    // Two missing files would both read as empty and compare equal, so content is required first.
    EXPECT_FALSE(a.empty()) << name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole media files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(a == Bytes(dir_ / "b" / name)) << name << " differs between runs";
  }
}

}  // namespace
