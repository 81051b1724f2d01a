// The recipes of the test media that kestrune-gen writes.
//
// Every fixture is described here as data: container, streams, codecs, sizes,
// durations and content. The generator interprets this table, and tests read
// it to know what a file holds, so what is documented below is a contract.
//
// Content shared by the recipes (tests may rely on it):
//
// * Frame-index strip (Picture::Bars, Demo and Grain): the top band of the
//   picture, StripHeight(h) rows high, is cut into 16 cells of width w / 16.
//   Cell i from the left is white (RGB 255) when bit 15 - i of the frame index
//   is set, black otherwise. The index counts frames from 0 at time 0 and goes
//   on across a mid-stream size change, so a decoded picture tells which frame
//   it is even after lossy coding.
// * Picture::Bars: below the strip, 8 vertical bars of width w / 8, left to
//   right white, yellow, cyan, green, magenta, red, blue, black (100 % RGB).
//   A mid-grey (RGB 128) square of side h / 4, vertically centred, moves right
//   by 4 px per frame and wraps, so every frame differs from the one before.
// * Picture::Grey: the whole picture is flat RGB 128,128,128 (Y 126, U = V =
//   128 after BT.601 limited-range conversion). Nothing else is drawn.
// * Picture::Demo: bars as above that scroll left by 4 px per frame, an orange
//   (255,128,0) square of side h / 6 bouncing around, and the clock: with
//   s = h / 90, a black panel of 33s x 11s at (32, strip + 16) holding the
//   elapsed whole seconds as "MM:SS" in white 5x7 digits scaled by s, inset 2s.
// * Picture::Grain: Picture::Demo with every RGB byte of every frame offset by
//   a fresh pseudo-random value in [-12, 12], so the encoder cannot predict it
//   and the stream has a bitrate closer to camera footage than to graphics.
// * Audio: a sine of amplitude 0.5 full scale, starting at phase 0. Channel c
//   plays tone_hz[c], or tone_hz[0] where tone_hz[c] is 0. With beep_hz set,
//   the first 0.2 s of each whole second plays beep_hz instead (phase stays
//   continuous).
// * Subtitles: each event is one bitmap rectangle at (x, y) of w x h pixels on
//   the video frame, shown from start_s to end_s. Without text it is a solid
//   block of colour argb; with text it is an opaque black panel with the text in
//   argb, blocky 5x7 letters centred in it. DVB subtitle streams also carry a
//   clearing (empty) packet at end_s.
// * ASS subtitle streams (codec "ass"): no encoder; the stream's header is
//   ass_header and each event's text is its ASS event line from the style on
//   ("Style,Name,MarginL,MarginR,MarginV,Effect,Text"), shown from start_s to
//   end_s; x, y, w, h and argb only describe where the text lands for tests.
// * Other text subtitle streams (codec "mov_text"): the encoder is given
//   ass_header and each event's text as an ASS event line, as above.
// * Attachments (Matroska): the bytes of attach_file under its own file name,
//   with the stream's codec as the mimetype. The file must exist on the
//   machine that generates (a font of fonts-dejavu-core, which ./run installs).
// * Data streams: one packet per whole second, payload "kestrune data N" where
//   N is the second (0, 1, 2, ...), duration 1 s.
// * Video has a keyframe every second (GOP = fps, no scene-cut keyframes),
//   counted anew from a mid-stream size change, unless the stream sets
//   another spacing (keyframe_every frames).
// * Colour: pictures are drawn in RGB and converted to the encoder's Y'CbCr
//   by the stream's matrix (BT.601 unless it says otherwise) at limited range
//   (full_range: full range, which the stream then says). The matrix is
//   written into the stream only with tag_matrix; untagged, a reader must
//   guess it.
// * Times: in MP4, Matroska, NUT, AVI and Ogg the first video frame is at 0 and
//   subtitle and data packets are at exactly the recipe's times. Where the
//   container cannot store negative time stamps, the audio also starts at 0
//   with its encoder priming (AAC 1024 samples, MP2 481, Vorbis 128), so the
//   tone is that much late. MPEG-TS and MPEG-PS start at an offset the muxer
//   chooses: take their times relative to the file's start_time. A fixture's
//   start_s moves all of its times later. DVD subtitle
//   end times are stored in ticks of 1024/90000 s and read back within 6 ms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::gen {

enum class Media { Video, Audio, Subtitle, Data, Attachment };

enum class Picture { Bars, Grey, Demo, Grain };

enum class Matrix { Bt601, Bt709 };

struct Ratio {
  int num = 0;
  int den = 0;
};

struct SubtitleEvent {
  double start_s;
  double end_s;
  int x, y, w, h;
  std::uint32_t argb;
  std::string_view text = {};
};

struct Stream {
  Media media;
  // Encoder name; for a data stream the codec descriptor name.
  std::string_view codec;
  std::string_view language = {};
  // Written as the stream's "title" tag when not empty.
  std::string_view title = {};
  // Id of the program (TS service) this stream belongs to; 0 = none.
  int program = 0;
  // Extra encoder options, "key=value:key=value".
  std::string_view options = {};
  // Video and audio: seconds of content when shorter than the fixture; 0 = all.
  double duration_s = 0;

  // Video.
  int width = 0, height = 0, fps = 0;
  Picture picture = Picture::Bars;
  int keyframe_every = 0;  // frames from one keyframe to the next; 0 = fps
  // Time of the first picture, in whole frames (the stream begins that late;
  // pictures keep the index of their time, keyframes count from the first).
  int start_frames = 0;
  Ratio codec_sar = {};   // written in the bitstream; {0, 0} = square
  Ratio stream_sar = {};  // declared by the container; {0, 0} = same as codec_sar
  // From the first frame at or after resize_at_s the pictures are
  // resize_width x resize_height (a new encoder, same stream).
  double resize_at_s = 0;
  int resize_width = 0, resize_height = 0;
  // The Y'CbCr the pictures are converted to (see Colour above).
  Matrix matrix = Matrix::Bt601;
  bool tag_matrix = false;
  bool full_range = false;

  // Audio.
  int sample_rate = 0, channels = 0;
  std::array<double, 8> tone_hz = {};
  double beep_hz = 0;

  // Subtitles.
  std::span<const SubtitleEvent> events = {};
  // Text codecs ("ass", "mov_text"): the script's header; for an encoder
  // (mov_text) the styles it converts from.
  std::string_view ass_header = {};

  // Attachments: the file whose bytes are attached (codec: its mimetype).
  std::string_view attach_file = {};
};

struct Tag {
  std::string_view key;
  std::string_view value;
};

// A byte edit made after muxing: FROM must occur exactly once in the file and
// becomes TO, of the same length. Makes deliberately broken files (a codec
// name no decoder knows, an absurd frame size) that no muxer would write.
struct Patch {
  std::string_view from;
  std::string_view to;
};

// A text file written beside the media: the media's name without its
// extension, then Suffix (".srt", ".fr.srt"), holding Bytes as they are.
struct SideFile {
  std::string_view suffix;
  std::string_view bytes;
};

// A chapter the container carries, from start_s to end_s (seconds from the
// file's start), titled by a "title" tag (none at all when title is empty).
struct Chapter {
  double start_s;
  double end_s;
  std::string_view title = {};
};

// A TS service: the muxer writes provider and name into the SDT.
struct Program {
  int id;
  std::string_view provider = {};
  std::string_view name = {};
};

struct Fixture {
  // Path under the fixture folder. For an image sequence this is the pattern a
  // reader opens with the image2 demuxer.
  std::string_view name;
  std::string_view description;
  // Muxer name; "image2" writes numbered PNG files starting at 001.
  std::string_view format;
  double duration_s;
  std::span<const Stream> streams;
  std::span<const Tag> metadata = {};
  std::span<const Program> programs = {};
  // Part of what `kestrune-gen OUTDIR` writes without names.
  bool in_default_set = true;
  // False: a reader finds no duration and no time stamps on the packets.
  bool timestamps = true;
  // Remove the SDT (PID 0x11) packets after muxing: the reader then finds the
  // program but no service_provider / service_name at all.
  bool drop_service_table = false;
  // Applied in order after muxing.
  std::span<const Patch> patches = {};
  // Written beside the media file.
  std::span<const SideFile> beside = {};
  // MPEG-TS: a second part muxed after the first into the same file, its
  // times following the first's (then_duration_s long). Its program table
  // lists these streams: the first ones continue the first part's, the rest
  // are new, and a reader that does not look at the file's end (a pipe)
  // meets them only when it gets there.
  std::span<const Stream> then_streams = {};
  double then_duration_s = 0;
  // Every time stamp this many seconds later, as in a capture or a broadcast
  // recording (MPEG-TS: on top of the muxer's own offset).
  double start_s = 0;
  // Matroska and MP4: the file's chapters. MP4 keeps them twice: as a list in
  // the movie's user data and as a chapter track, which a reader finds as one
  // more stream after the recipe's (a data stream it does not read).
  std::span<const Chapter> chapters = {};
};

constexpr int StripHeight(int height) {
  const int h = (height / 15) & ~1;
  return h < 8 ? 8 : h;
}

inline constexpr double kToneAmplitude = 0.5;

namespace names {
inline constexpr std::string_view kAvH264Aac = "av_h264_aac.mp4";
inline constexpr std::string_view kAvMpeg4Mp3 = "av_mpeg4_mp3.avi";
inline constexpr std::string_view kAvMkv = "av_mkv.mkv";
inline constexpr std::string_view kAvMpeg2Mp2 = "av_mpeg2_mp2.mpg";
inline constexpr std::string_view kAvTheoraVorbis = "av_theora_vorbis.ogg";
inline constexpr std::string_view kAudioS16 = "audio_s16.wav";
inline constexpr std::string_view kAudioF32 = "audio_f32.wav";
inline constexpr std::string_view kTone1k = "tone_1k.wav";
inline constexpr std::string_view kAudioMp3 = "audio.mp3";
inline constexpr std::string_view kAudioFlac = "audio.flac";
inline constexpr std::string_view kSeam441 = "seam_441.flac";
inline constexpr std::string_view kSeam882 = "seam_882.flac";
inline constexpr std::string_view kAudioAc351 = "audio_ac3_51.ac3";
inline constexpr std::string_view kVideoOnly = "video_only.mkv";
inline constexpr std::string_view kTwoAudio = "two_audio.mkv";
inline constexpr std::string_view kTracks = "tracks.mkv";
inline constexpr std::string_view kResumeLong = "resume_long.mkv";
inline constexpr std::string_view kSubFirst = "sub_first.mkv";
inline constexpr std::string_view kDvdSub = "dvdsub.mkv";
inline constexpr std::string_view kDvbSub2Prog = "dvbsub_2prog.ts";
inline constexpr std::string_view kAssStyles = "ass_styles.mkv";
inline constexpr std::string_view kSrtBeside = "srt_beside.mkv";
inline constexpr std::string_view kMovText = "mov_text.mp4";
inline constexpr std::string_view kFontAttached = "font_attached.mkv";
inline constexpr std::string_view kTsAddedStream = "ts_added_stream.ts";
inline constexpr std::string_view kTsLateStart = "ts_late_start.ts";
inline constexpr std::string_view kTsNoService = "ts_noservice.ts";
inline constexpr std::string_view kDataStream = "data_stream.nut";
inline constexpr std::string_view kSizeChange = "size_change.ts";
inline constexpr std::string_view kImages = "images/img%03d.png";
inline constexpr std::string_view kNonSquare = "nonsquare.mkv";
inline constexpr std::string_view kMetadataMkv = "metadata.mkv";
inline constexpr std::string_view kLateVideo = "late_video.mkv";
inline constexpr std::string_view kMetadataMp3 = "metadata.mp3";
inline constexpr std::string_view kNoTimestamps = "no_timestamps.h264";
inline constexpr std::string_view kDemo = "demo.mkv";
inline constexpr std::string_view kLongGop = "long_gop.mkv";
inline constexpr std::string_view kBench720p = "bench_720p.mp4";
inline constexpr std::string_view kBench720pLongGop = "bench_720p_long_gop.mp4";
inline constexpr std::string_view kBench720pAss = "bench_720p_ass.mkv";
inline constexpr std::string_view kBench1080p = "bench_1080p.mp4";
inline constexpr std::string_view kBench4k30 = "bench_4k30.mp4";
inline constexpr std::string_view kBench4k60 = "bench_4k60.mp4";
inline constexpr std::string_view kBench4k60Heavy = "bench_4k60_heavy.mp4";
inline constexpr std::string_view kBenchLong = "bench_long.mp4";
inline constexpr std::string_view kBenchFlac = "bench_flac.flac";
inline constexpr std::string_view kShortAudio = "short_audio.mkv";
inline constexpr std::string_view kWindowSeek = "window_seek.mp4";
inline constexpr std::string_view kChaptersMkv = "chapters.mkv";
inline constexpr std::string_view kChaptersMp4 = "chapters.mp4";
inline constexpr std::string_view kBadUnknownCodec = "bad_unknown_codec.mkv";
inline constexpr std::string_view kBadDimensions = "bad_dimensions.mkv";
inline constexpr std::string_view kColourBt709 = "colour_bt709.mkv";
inline constexpr std::string_view kColourHd = "colour_hd.mkv";
inline constexpr std::string_view kColourFull = "colour_full.mkv";
inline constexpr std::string_view kColourMjpeg = "colour_mjpeg.mkv";
}  // namespace names

namespace recipe {

// The usual pair: 320x240 25 fps bars and a 440 Hz stereo tone.
constexpr Stream Video(std::string_view codec, std::string_view options = {}) {
  return {.media = Media::Video, .codec = codec, .options = options, .width = 320, .height = 240, .fps = 25};
}
constexpr Stream Audio(std::string_view codec, int sample_rate = 44100, double hz = 440) {
  return {.media = Media::Audio, .codec = codec, .sample_rate = sample_rate, .channels = 2, .tone_hz = {hz}};
}
constexpr Stream WithLanguage(Stream s, std::string_view language) {
  s.language = language;
  return s;
}
constexpr Stream InProgram(Stream s, int program) {
  s.program = program;
  return s;
}

inline constexpr std::uint32_t kRed = 0xFFFF0000;
inline constexpr std::uint32_t kGreen = 0xFF00FF00;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kYellow = 0xFFFFFF00;

// dvdsub.mkv: a red 200x40 block low on the frame at 1.0-2.0 s, then a white
// 120x32 block near the top at 2.5-3.5 s, over the flat grey picture.
inline constexpr SubtitleEvent kDvdSubEvents[] = {
    {.start_s = 1.0, .end_s = 2.0, .x = 60, .y = 180, .w = 200, .h = 40, .argb = kRed},
    {.start_s = 2.5, .end_s = 3.5, .x = 100, .y = 40, .w = 120, .h = 32, .argb = kWhite},
};
// sub_first.mkv: one green 160x32 block at 0.5-1.5 s.
inline constexpr SubtitleEvent kSubFirstEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 80, .y = 180, .w = 160, .h = 32, .argb = kGreen},
};
// dvbsub_2prog.ts: program 1 shows a red block, program 2 a yellow one.
inline constexpr SubtitleEvent kDvbFirstEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 60, .y = 180, .w = 200, .h = 40, .argb = kRed},
};
inline constexpr SubtitleEvent kDvbSecondEvents[] = {
    {.start_s = 1.0, .end_s = 2.0, .x = 60, .y = 180, .w = 200, .h = 40, .argb = kYellow},
};
// demo.mkv: white text on a black panel, bottom centre of the 1280x720 frame.
inline constexpr SubtitleEvent kDemoEvents[] = {
    {.start_s = 2, .end_s = 5, .x = 432, .y = 600, .w = 416, .h = 88, .argb = kWhite, .text = "KESTRUNE"},
    {.start_s = 8, .end_s = 11, .x = 432, .y = 600, .w = 416, .h = 88, .argb = kWhite, .text = "KESTRUNE"},
    {.start_s = 14, .end_s = 17, .x = 528, .y = 600, .w = 224, .h = 88, .argb = kYellow, .text = "DEMO"},
};

inline constexpr Stream kAvH264Aac[] = {Video("libx264"), Audio("aac")};
inline constexpr Stream kAvMpeg4Mp3[] = {Video("mpeg4"), Audio("libmp3lame")};
inline constexpr Stream kAvMkv[] = {Video("libx264"), Audio("libvorbis")};
inline constexpr Stream kAvMpeg2Mp2[] = {Video("mpeg2video"), Audio("mp2", 48000)};
inline constexpr Stream kAvTheoraVorbis[] = {Video("libtheora"), Audio("libvorbis")};
inline constexpr Stream kAudioS16[] = {Audio("pcm_s16le")};
inline constexpr Stream kAudioF32[] = {Audio("pcm_f32le")};
// A 1 kHz tone: its pitch is measured after the sound is stretched in time.
inline constexpr Stream kTone1k[] = {Audio("pcm_s16le", 44100, 1000)};
inline constexpr Stream kAudioMp3[] = {Audio("libmp3lame")};
inline constexpr Stream kAudioFlac[] = {Audio("flac")};
// Two files played back to back: 441 and 882 Hz at 44.1 kHz repeat every
// 100 and 50 samples, so each second ends where a period does and the two
// meet in one unbroken wave; a gap shows as quiet or as a jump at the seam.
inline constexpr Stream kSeam441[] = {Audio("flac", 44100, 441)};
inline constexpr Stream kSeam882[] = {Audio("flac", 44100, 882)};
// 5.1 (FL FR FC LFE SL SR), one tone per channel; LFE gets a low 55 Hz.
inline constexpr Stream kAudioAc351[] = {
    {.media = Media::Audio,
     .codec = "ac3",
     .sample_rate = 48000,
     .channels = 6,
     .tone_hz = {440, 660, 880, 55, 550, 770}},
};
inline constexpr Stream kVideoOnly[] = {Video("libx264")};

// Colour bars at 10 fps in other colours than the usual BT.601 limited
// range: BT.709 said in the stream; BT.709 at 1280x720 and not said (as HD
// video usually is); BT.601 at full range in VP9, which decodes to plain
// 4:2:0 saying full range; and full range in Motion JPEG, which decodes to a
// "J" (full range by name) format.
constexpr Stream ColourBars(std::string_view codec, std::string_view options, int width, int height, Matrix matrix,
                            bool tag_matrix, bool full_range) {
  return {.media = Media::Video,
          .codec = codec,
          .options = options,
          .width = width,
          .height = height,
          .fps = 10,
          .matrix = matrix,
          .tag_matrix = tag_matrix,
          .full_range = full_range};
}
inline constexpr std::string_view kQuickX264 = "preset=ultrafast";
inline constexpr Stream kColourBt709[] = {ColourBars("libx264", kQuickX264, 320, 240, Matrix::Bt709, true, false)};
inline constexpr Stream kColourHd[] = {ColourBars("libx264", kQuickX264, 1280, 720, Matrix::Bt709, false, false)};
inline constexpr Stream kColourFull[] = {
    ColourBars("libvpx-vp9", "deadline=realtime:cpu-used=8", 320, 240, Matrix::Bt601, true, true)};
// Motion JPEG: every picture stands alone.
constexpr Stream EachFrameAKeyframe(Stream s) {
  s.keyframe_every = 1;
  return s;
}
inline constexpr Stream kColourMjpeg[] = {
    EachFrameAKeyframe(ColourBars("mjpeg", {}, 320, 240, Matrix::Bt601, false, true))};
inline constexpr Stream kLateVideo[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .start_frames = 3},
    Audio("aac"),
};
inline constexpr Stream kTwoAudio[] = {
    Video("libx264"),
    WithLanguage(Audio("aac", 44100, 440), "eng"),
    WithLanguage(Audio("aac", 44100, 880), "fre"),
};
inline constexpr Stream kSubFirst[] = {
    {.media = Media::Subtitle, .codec = "dvdsub", .language = "eng", .events = kSubFirstEvents},
    Video("libx264"),
    Audio("aac"),
};
inline constexpr Stream kDvdSub[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    Audio("aac"),
    {.media = Media::Subtitle, .codec = "dvdsub", .language = "eng", .events = kDvdSubEvents},
};
// ass_styles.mkv: flat grey 320x240 with an ASS track of two styles on a
// 320x240 script: Default (white, bottom centre) and Top (yellow, top
// centre). The boxes are where the text's pixels fall, with room to spare.
inline constexpr std::string_view kAssStylesHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 320\n"
    "PlayResY: 240\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,28,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,2,10,10,"
    "10,1\n"
    "Style: Top,DejaVu Sans,28,&H0000FFFF,&H0000FFFF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,1,0,8,10,10,10,"
    "1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
inline constexpr std::uint32_t kAssRed = 0xFFFF0000;
inline constexpr SubtitleEvent kAssStylesEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 40, .y = 190, .w = 240, .h = 42, .argb = kWhite,
     .text = "Default,,0,0,0,,KESTRUNE"},
    {.start_s = 2.0, .end_s = 3.0, .x = 40, .y = 8, .w = 240, .h = 42, .argb = kYellow,
     .text = "Top,,0,0,0,,\xC3\x84GR\xC3\x9C\xC3\x9F\xC3\x89"},  // ÄGRÜßÉ
    {.start_s = 3.5, .end_s = 4.5, .x = 40, .y = 86, .w = 80, .h = 36, .argb = kWhite,
     .text = "Default,,0,0,0,,{\\pos(80,120)}HH"},
    {.start_s = 5.0, .end_s = 6.0, .x = 40, .y = 190, .w = 240, .h = 42, .argb = kAssRed,
     .text = "Default,,0,0,0,,{\\c&H0000FF&}HHHH"},
};
inline constexpr Stream kAssStyles[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    {.media = Media::Subtitle, .codec = "ass", .language = "eng", .events = kAssStylesEvents,
     .ass_header = kAssStylesHeader},
};
// srt_beside.mkv: flat grey 320x240, 5 s, no subtitle stream of its own;
// beside it three subtitle files of its name (found, in name order: .de.vtt,
// .fr.srt, .srt) and one of another name (never found). Each file's one
// event shows bottom centre in the default style.
inline constexpr Stream kSrtBeside[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
};
inline constexpr SideFile kSrtBesideFiles[] = {
    // UTF-8: 0.5-1.5 s.
    {".srt", "1\r\n00:00:00,500 --> 00:00:01,500\r\nKESTRUNE\r\n\r\n"},
    // Windows-1252 ("\xC9T\xC9 \xC0 GR\xDCN": ÉTÉ À GRÜN): 2.0-3.0 s.
    {".fr.srt", "1\r\n00:00:02,000 --> 00:00:03,000\r\n\xC9T\xC9 \xC0 GR\xDCN\r\n\r\n"},
    // WebVTT: 3.5-4.5 s.
    {".de.vtt", "WEBVTT\n\n00:00:03.500 --> 00:00:04.500\nHHHH\n\n"},
    // Another film's: 0-5 s, never shown.
    {"_other.srt", "1\n00:00:00,000 --> 00:00:05,000\nOTHER\n\n"},
};
// Where the default style's text falls on the 320x240 picture.
inline constexpr SubtitleEvent kSrtBesideBox = {.start_s = 0, .end_s = 0, .x = 30, .y = 190, .w = 260, .h = 46,
                                               .argb = kWhite};
// mov_text.mp4: flat grey 320x240 with an MP4 timed-text track, shown in
// the player's default style (bottom centre, where kSrtBesideBox is): white
// text at 0.5-1.5 s, then text coloured red by an override at 2.0-3.0 s.
inline constexpr SubtitleEvent kMovTextEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 30, .y = 190, .w = 260, .h = 46, .argb = kWhite,
     .text = "Default,,0,0,0,,KESTRUNE"},
    {.start_s = 2.0, .end_s = 3.0, .x = 30, .y = 190, .w = 260, .h = 46, .argb = kAssRed,
     .text = "Default,,0,0,0,,{\\1c&H0000FF&}HHHH"},  // the encoder takes the numbered colour
};
inline constexpr Stream kMovText[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    {.media = Media::Subtitle, .codec = "mov_text", .language = "eng", .events = kMovTextEvents,
     .ass_header = kAssStylesHeader},
};
// font_attached.mkv: flat grey 320x240 with an ASS track whose one style
// names DejaVu Sans Mono, and that font attached to the file: white text
// bottom centre at 0.5-1.5 s.
inline constexpr std::string_view kFontAttachedHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 320\n"
    "PlayResY: 240\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans Mono,28,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,"
    "10,10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
inline constexpr SubtitleEvent kFontAttachedEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 40, .y = 190, .w = 240, .h = 42, .argb = kWhite,
     .text = "Default,,0,0,0,,KESTRUNE"},
};
inline constexpr Stream kFontAttached[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    {.media = Media::Subtitle, .codec = "ass", .language = "eng", .events = kFontAttachedEvents,
     .ass_header = kFontAttachedHeader},
    {.media = Media::Attachment, .codec = "application/x-truetype-font",
     .attach_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
};
// ts_added_stream.ts: flat grey 320x240 and MP2 for 3 s, then 3 s more
// with a second MP2 stream (384 kbit/s, 880 Hz) the program table adds;
// beside it a .srt whose one event (bottom centre, default style) is due at
// 3.5-4.5 s.
inline constexpr Stream kTsAddedStream[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    Audio("mp2", 48000),
};
inline constexpr Stream kTsAddedStreamThen[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
    Audio("mp2", 48000),
    {.media = Media::Audio, .codec = "mp2", .options = "b=384000", .sample_rate = 48000, .channels = 2,
     .tone_hz = {880}},
};
inline constexpr SideFile kTsAddedStreamFiles[] = {
    {".srt", "1\n00:00:03,500 --> 00:00:04,500\nKESTRUNE\n\n"},
};
// ts_late_start.ts: flat grey 320x240, 3 s, its times starting 10 s late;
// beside it a .srt whose one event (bottom centre, default style) is due at
// 0.5-1.5 s of the film.
inline constexpr Stream kTsLateStart[] = {
    {.media = Media::Video, .codec = "libx264", .width = 320, .height = 240, .fps = 25, .picture = Picture::Grey},
};
inline constexpr SideFile kTsLateStartFiles[] = {
    {".srt", "1\n00:00:00,500 --> 00:00:01,500\nKESTRUNE\n\n"},
};
inline constexpr Stream kDvbSub2Prog[] = {
    InProgram(Video("mpeg2video"), 1),
    InProgram(WithLanguage(Audio("mp2", 48000, 440), "eng"), 1),
    {.media = Media::Subtitle, .codec = "dvbsub", .language = "eng", .program = 1, .events = kDvbFirstEvents},
    InProgram(Video("mpeg2video"), 2),
    InProgram(WithLanguage(Audio("mp2", 48000, 880), "fre"), 2),
    {.media = Media::Subtitle, .codec = "dvbsub", .language = "fre", .program = 2, .events = kDvbSecondEvents},
};
inline constexpr Program kTwoServices[] = {
    {.id = 1, .provider = "Kestrune", .name = "First"},
    {.id = 2, .provider = "Kestrune", .name = "Second"},
};
inline constexpr Stream kTsNoService[] = {InProgram(Video("libx264"), 1), InProgram(Audio("mp2", 48000), 1)};
inline constexpr Program kOneService[] = {{.id = 1}};
inline constexpr Stream kDataStream[] = {
    Video("mpeg4"),
    Audio("mp2", 48000),
    {.media = Media::Data, .codec = "bin_data"},
};
// 30 fps so the switch at 1.5 s falls on frame 45: frames 0-44 are 320x240,
// frames 45-89 are 160x120. No B-frames, so the second encoder's time stamps
// follow the first one's.
inline constexpr Stream kSizeChange[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "bf=0",
     .width = 320,
     .height = 240,
     .fps = 30,
     .resize_at_s = 1.5,
     .resize_width = 160,
     .resize_height = 120},
    Audio("aac"),
};
// 10 frames of bars at 160x120: img001.png is frame index 0, img010.png index 9.
inline constexpr Stream kImages[] = {
    {.media = Media::Video, .codec = "png", .width = 160, .height = 120, .fps = 25},
};
// 352x288 whose H.264 VUI says 12:11 while Matroska declares 16:11 (display
// 512x288): the reader's stream SAR and codec SAR differ.
inline constexpr Stream kNonSquare[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .width = 352,
     .height = 288,
     .fps = 25,
     .codec_sar = {12, 11},
     .stream_sar = {16, 11}},
};
inline constexpr Stream kMetadataMkv[] = {WithLanguage(Video("libx264"), "ger"),
                                          WithLanguage(Audio("libvorbis"), "eng")};
inline constexpr Stream kMetadataMp3[] = {Audio("libmp3lame")};
inline constexpr Tag kTags[] = {
    {"title", "Kestrune Test"},
    {"artist", "Kestrune Artist"},
    {"album", "Kestrune Album"},
    {"genre", "Test"},
    {"comment", "Generated by kestrune-gen"},
    {"copyright", "Public domain"},
    {"date", "2009"},
    {"track", "7"},
};
inline constexpr Stream kNoTimestamps[] = {Video("libx264")};
inline constexpr Stream kDemo[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast",
     .width = 1280,
     .height = 720,
     .fps = 30,
     .picture = Picture::Demo},
    {.media = Media::Audio,
     .codec = "aac",
     .language = "eng",
     .sample_rate = 48000,
     .channels = 2,
     .tone_hz = {440},
     .beep_hz = 660},
    {.media = Media::Subtitle, .codec = "dvdsub", .language = "eng", .events = kDemoEvents},
};
// The benchmark clips carry grain and a bitrate like broadcast footage (5 and
// 10 Mbit/s), so decoding them costs what real video does.
inline constexpr Stream kBench720p[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=5M",
     .width = 1280,
     .height = 720,
     .fps = 30,
     .picture = Picture::Grain},
    Audio("aac"),
};
// The 720p clip with a dense ASS track on a 1280x720 script: a new event
// every second, two lines, outlined and shadowed, bottom centre.
inline constexpr std::string_view kBenchAssHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1280\n"
    "PlayResY: 720\n"
    "ScaledBorderAndShadow: yes\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,52,&H00FFFFFF,&H00FFFFFF,&H00101010,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,60,60,"
    "40,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
constexpr SubtitleEvent BenchLine(double second, std::string_view text) {
  return {.start_s = second, .end_s = second + 1, .x = 0, .y = 560, .w = 1280, .h = 160, .argb = kWhite, .text = text};
}
inline constexpr SubtitleEvent kBenchAssEvents[] = {
    BenchLine(0, "Default,,0,0,0,,The river was quiet that morning,\\Nand nobody on the bridge said a word."),
    BenchLine(1, "Default,,0,0,0,,We left before the light came up\\Nover the hills behind the old mill."),
    BenchLine(2, "Default,,0,0,0,,Did you bring the map I gave you?\\N{\\i1}I thought you had it.{\\i0}"),
    BenchLine(3, "Default,,0,0,0,,Twelve kilometres to the border,\\Nthen another three to the station."),
    BenchLine(4, "Default,,0,0,0,,Nobody keeps a timetable out here.\\NThe train comes when it comes."),
    BenchLine(5, "Default,,0,0,0,,Über den Fluss und dann links,\\Nso hat sie es mir erklärt."),
    BenchLine(6, "Default,,0,0,0,,Listen. Can you hear the engine?\\NIt is still far away, but coming."),
    BenchLine(7, "Default,,0,0,0,,Keep your head down and your hands\\Nwhere the guard can see them."),
    BenchLine(8, "Default,,0,0,0,,C'est ici que tout a commencé,\\Nil y a presque vingt ans."),
    BenchLine(9, "Default,,0,0,0,,The tickets are in the blue envelope\\Nunder the seat, next to the water."),
    BenchLine(10, "Default,,0,0,0,,{\\c&H00FFFF&}Station master:{\\c} papers, please.\\NAll of them, quickly."),
    BenchLine(11, "Default,,0,0,0,,One more stop after this one,\\Nand then we walk the rest of the way."),
    BenchLine(12, "Default,,0,0,0,,She said she would wait for us\\Nat the crossing until midnight."),
    BenchLine(13, "Default,,0,0,0,,It is colder than yesterday.\\NPut the other coat on, the grey one."),
    BenchLine(14, "Default,,0,0,0,,¿Cuánto falta para llegar?\\NNo mucho, una hora más o menos."),
    BenchLine(15, "Default,,0,0,0,,The lights across the valley\\Nare the first houses of the town."),
    BenchLine(16, "Default,,0,0,0,,Whatever happens at the gate,\\Ndo not turn around and do not run."),
    BenchLine(17, "Default,,0,0,0,,We made it. I can hardly believe it.\\NSit down, you have earned a rest."),
    BenchLine(18, "Default,,0,0,0,,Tomorrow we will write to your mother\\Nand tell her everything."),
    BenchLine(19, "Default,,0,0,0,,Goodnight, and thank you\\Nfor everything you did today."),
};
inline constexpr Stream kBench720pAss[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=5M",
     .width = 1280,
     .height = 720,
     .fps = 30,
     .picture = Picture::Grain},
    Audio("aac"),
    {.media = Media::Subtitle, .codec = "ass", .language = "eng", .events = kBenchAssEvents,
     .ass_header = kBenchAssHeader},
};
// Keyframes 8 s apart, as x264 spaces them in real films: a seek between
// them decodes up to 8 s of pictures to reach its target.
inline constexpr Stream kBench720pLongGop[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=5M",
     .width = 1280,
     .height = 720,
     .fps = 30,
     .picture = Picture::Grain,
     .keyframe_every = 240},
    Audio("aac"),
};
inline constexpr Stream kBench1080p[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=10M",
     .width = 1920,
     .height = 1080,
     .fps = 30,
     .picture = Picture::Grain},
    Audio("aac"),
};
// 4K: more than two cores decode in real time at 60 frames a second, so
// playback must drop pictures to keep the sound's pace.
inline constexpr Stream kBench4k30[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=25M",
     .width = 3840,
     .height = 2160,
     .fps = 30,
     .picture = Picture::Grain},
    Audio("aac"),
};
inline constexpr Stream kBench4k60[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=ultrafast:b=40M",
     .width = 3840,
     .height = 2160,
     .fps = 60,
     .picture = Picture::Grain},
    Audio("aac"),
};
// Coded as cameras and broadcasters code it (CABAC, the loop filter, B
// frames, x264's default speed rather than its fastest), so each picture
// costs what real 4K does: more than two cores can give at 60 a second.
inline constexpr Stream kBench4k60Heavy[] = {
    {.media = Media::Video,
     .codec = "libx264",
     .options = "preset=veryfast:b=25M",
     .width = 3840,
     .height = 2160,
     .fps = 60,
     .picture = Picture::Grain},
    Audio("aac"),
};
inline constexpr Stream kBenchFlac[] = {Audio("flac")};
// Twenty minutes of small pictures: the long run costs little CPU, so what
// it measures is growth and drift, not speed.
inline constexpr Stream kBenchLong[] = {Video("libx264", "preset=ultrafast"), Audio("aac")};
// Keyframes every 4 s (0, 4, 8 s): seeks land between them.
constexpr Stream WithKeyframesEvery(Stream s, int frames) {
  s.keyframe_every = frames;
  return s;
}
inline constexpr Stream kLongGop[] = {WithKeyframesEvery(Video("libx264"), 100), Audio("aac")};
// The same spacing over 20 s: room for the window's seeks by key and click.
inline constexpr Stream kWindowSeek[] = {WithKeyframesEvery(Video("libx264"), 100), Audio("aac")};
// Chapters that start between keyframes (frames 37 and 65 of 25 fps), one
// untitled and one titled beyond ASCII, so a jump must land precisely.
inline constexpr Chapter kMkvChapters[] = {
    {.start_s = 0, .end_s = 1.48, .title = "Opening"},
    {.start_s = 1.48, .end_s = 2.6},
    {.start_s = 2.6, .end_s = 4, .title = "\xc3\x89pilogue"},  // "Épilogue" in UTF-8
};
inline constexpr Stream kChaptersMkv[] = {Video("libx264"), Audio("libvorbis")};
// An MP4 list starts at 0 and gives no ends: each ends where the next starts.
inline constexpr Chapter kMp4Chapters[] = {
    {.start_s = 0, .end_s = 1.2, .title = "Start"},
    {.start_s = 1.2, .end_s = 3, .title = "Middle"},
};
inline constexpr Stream kChaptersMp4[] = {Video("libx264"), Audio("aac")};
// The sound stops after 1 s while the pictures go on to 3 s.
inline constexpr Stream kShortAudio[] = {Video("libx264"),
                                         {.media = Media::Audio,
                                          .codec = "libvorbis",
                                          .duration_s = 1,
                                          .sample_rate = 44100,
                                          .channels = 2,
                                          .tone_hz = {440}}};
// tracks.mkv: tracks told apart by their tags: two sounds of two languages
// and titles (the second mono AC-3, an octave up) and a German text subtitle.
inline constexpr SubtitleEvent kTracksEvents[] = {
    {.start_s = 0.5, .end_s = 1.5, .x = 40, .y = 190, .w = 240, .h = 42, .argb = kWhite,
     .text = "Default,,0,0,0,,HALLO"},
};
inline constexpr Stream kTracks[] = {
    Video("libx264"),
    {.media = Media::Audio, .codec = "aac", .language = "eng", .title = "Stereo", .sample_rate = 44100,
     .channels = 2, .tone_hz = {440, 440}},
    {.media = Media::Audio, .codec = "ac3", .language = "fra", .title = "Commentaire", .sample_rate = 48000,
     .channels = 1, .tone_hz = {880}},
    {.media = Media::Subtitle, .codec = "ass", .language = "ger", .events = kTracksEvents,
     .ass_header = kAssStylesHeader},
};
// resume_long.mkv: over a minute of small pictures, a keyframe each second,
// so a seek lands where it was asked.
inline constexpr Stream kResumeLong[] = {
    {.media = Media::Video, .codec = "libx264", .options = "preset=ultrafast", .width = 64, .height = 48, .fps = 5,
     .keyframe_every = 5},
    Audio("aac", 22050),
};
// Broken on purpose, for the player's bad-input tests (not in the default set:
// the read-back test would rightly refuse them).
inline constexpr Stream kBadUnknownCodec[] = {Video("libx264"), Audio("libvorbis")};
inline constexpr Patch kUnknownCodecPatch[] = {{"V_MPEG4/ISO/AVC", "V_KESTRUNE/NONE"}};
inline constexpr Stream kBadDimensions[] = {Video("rawvideo"), Audio("libvorbis")};
// The video track's PixelWidth (EBML id B0, 320), PixelHeight (BA, 240) and
// DisplayUnit (54B2) become a width and height of 65535 and a Void element
// (EC) that keeps the length.
inline constexpr Patch kAbsurdDimensionsPatch[] = {
    {std::string_view("\xB0\x82\x01\x40\xBA\x81\xF0\x54\xB2\x81\x04", 11),
     std::string_view("\xB0\x82\xFF\xFF\xBA\x82\xFF\xFF\xEC\x81\x00", 11)}};

}  // namespace recipe

inline constexpr Fixture kFixtures[] = {
    {names::kAvH264Aac, "MP4: H.264 320x240 25 fps + AAC stereo 44.1 kHz 440 Hz, 3 s", "mp4", 3, recipe::kAvH264Aac},
    {names::kAvMpeg4Mp3, "AVI: MPEG-4 visual (mpeg4) 320x240 25 fps + MP3 stereo 44.1 kHz 440 Hz, 3 s", "avi", 3,
     recipe::kAvMpeg4Mp3},
    {names::kAvMkv, "Matroska: H.264 320x240 25 fps + Vorbis stereo 44.1 kHz 440 Hz, 3 s", "matroska", 3,
     recipe::kAvMkv},
    {names::kAvMpeg2Mp2, "MPEG-PS (vob): MPEG-2 320x240 25 fps + MP2 stereo 48 kHz 440 Hz, 3 s", "vob", 3,
     recipe::kAvMpeg2Mp2},
    {names::kAvTheoraVorbis, "Ogg: Theora 320x240 25 fps + Vorbis stereo 44.1 kHz 440 Hz, 3 s", "ogg", 3,
     recipe::kAvTheoraVorbis},
    {names::kAudioS16, "WAV: PCM s16le stereo 44.1 kHz 440 Hz at half scale, 2 s", "wav", 2, recipe::kAudioS16},
    {names::kAudioF32, "WAV: PCM f32le stereo 44.1 kHz 440 Hz at half scale, 2 s", "wav", 2, recipe::kAudioF32},
    {names::kTone1k, "WAV: PCM s16le stereo 44.1 kHz 1 kHz at half scale, 2 s", "wav", 2, recipe::kTone1k},
    {names::kAudioMp3, "MP3 stereo 44.1 kHz 440 Hz, 2 s", "mp3", 2, recipe::kAudioMp3},
    {names::kAudioFlac, "FLAC 16-bit stereo 44.1 kHz 440 Hz, 2 s", "flac", 2, recipe::kAudioFlac},
    {names::kSeam441, "FLAC 16-bit stereo 44.1 kHz 441 Hz, 1 s (the first of a seamless pair)", "flac", 1,
     recipe::kSeam441},
    {names::kSeam882, "FLAC 16-bit stereo 44.1 kHz 882 Hz, 1 s (the second of a seamless pair)", "flac", 1,
     recipe::kSeam882},
    {names::kAudioAc351, "Raw AC-3 5.1 48 kHz, tones FL 440 FR 660 FC 880 LFE 55 SL 550 SR 770 Hz, 2 s", "ac3", 2,
     recipe::kAudioAc351},
    {names::kVideoOnly, "Matroska: H.264 320x240 25 fps, no audio, 3 s", "matroska", 3, recipe::kVideoOnly},
    {names::kLateVideo, "Matroska: H.264 320x240 25 fps from 0.12 s + AAC stereo 44.1 kHz 440 Hz from 0, 2 s",
     "matroska", 2, recipe::kLateVideo},
    {names::kLongGop, "Matroska: H.264 320x240 25 fps, keyframes at 0, 4 and 8 s + AAC stereo 44.1 kHz 440 Hz, 10 s",
     "matroska", 10, recipe::kLongGop},
    {names::kWindowSeek, "MP4: H.264 320x240 25 fps, keyframes every 4 s + AAC stereo 44.1 kHz 440 Hz, 20 s", "mp4", 20,
     recipe::kWindowSeek},
    {.name = names::kChaptersMkv,
     .description = "Matroska: H.264 320x240 25 fps + Vorbis 440 Hz, 4 s; chapters 0 s \"Opening\", 1.48 s untitled, "
                    "2.6-4 s \"\xc3\x89pilogue\"",
     .format = "matroska",
     .duration_s = 4,
     .streams = recipe::kChaptersMkv,
     .chapters = recipe::kMkvChapters},
    {.name = names::kChaptersMp4,
     .description = "MP4: H.264 320x240 25 fps + AAC 440 Hz, 3 s; chapters 0 s \"Start\", 1.2-3 s \"Middle\"",
     .format = "mp4",
     .duration_s = 3,
     .streams = recipe::kChaptersMp4,
     .chapters = recipe::kMp4Chapters},
    {names::kTwoAudio, "Matroska: H.264 + AAC 440 Hz (eng) + AAC 880 Hz (fre), 3 s", "matroska", 3, recipe::kTwoAudio},
    {names::kTracks,
     "Matroska: H.264 + AAC stereo 440 Hz (eng, \"Stereo\") + AC-3 mono 880 Hz (fra, \"Commentaire\") + ASS (ger), 2 s",
     "matroska", 2, recipe::kTracks},
    {names::kResumeLong, "Matroska: H.264 64x48 5 fps, a keyframe each second + AAC 22.05 kHz 440 Hz, 70 s", "matroska",
     70, recipe::kResumeLong},
    {names::kSubFirst, "Matroska: #0 DVD subtitles (green block 0.5-1.5 s), #1 H.264, #2 AAC, 3 s", "matroska", 3,
     recipe::kSubFirst},
    {names::kDvdSub,
     "Matroska: H.264 flat grey 320x240 + AAC + DVD subtitles: red 200x40 at (60,180) 1.0-2.0 s, "
     "white 120x32 at (100,40) 2.5-3.5 s, 4 s",
     "matroska", 4, recipe::kDvdSub},
    {names::kAssStyles,
     "Matroska: H.264 flat grey 320x240 + ASS (styles Default, Top): white bottom 0.5-1.5 s, yellow "
     "non-ASCII top 2.0-3.0 s, \\pos(80,120) 3.5-4.5 s, red override bottom 5.0-6.0 s, 7 s",
     "matroska", 7, recipe::kAssStyles},
    {.name = names::kSrtBeside,
     .description = "Matroska: H.264 flat grey 320x240, 5 s; beside it srt_beside.srt (UTF-8, 0.5-1.5 s), "
                    "srt_beside.fr.srt (Windows-1252, 2.0-3.0 s), srt_beside.de.vtt (3.5-4.5 s), srt_beside_other.srt",
     .format = "matroska",
     .duration_s = 5,
     .streams = recipe::kSrtBeside,
     .beside = recipe::kSrtBesideFiles},
    {names::kMovText,
     "MP4: H.264 flat grey 320x240 + MP4 timed text (mov_text): white bottom 0.5-1.5 s, red override bottom "
     "2.0-3.0 s, 4 s",
     "mp4", 4, recipe::kMovText},
    {names::kFontAttached,
     "Matroska: H.264 flat grey 320x240 + ASS in DejaVu Sans Mono (white bottom 0.5-1.5 s) + that font attached, 2 s",
     "matroska", 2, recipe::kFontAttached},
    {.name = names::kTsAddedStream,
     .description = "MPEG-TS: H.264 flat grey 320x240 25 fps + MP2 440 Hz, 3 s, then 3 s more with MP2 384 kbit/s "
                    "880 Hz added; beside it ts_added_stream.srt (3.5-4.5 s)",
     .format = "mpegts",
     .duration_s = 3,
     .streams = recipe::kTsAddedStream,
     .beside = recipe::kTsAddedStreamFiles,
     .then_streams = recipe::kTsAddedStreamThen,
     .then_duration_s = 3},
    {.name = names::kTsLateStart,
     .description = "MPEG-TS: H.264 flat grey 320x240 25 fps, 3 s, times from 10 s on; beside it ts_late_start.srt "
                    "(0.5-1.5 s of the film)",
     .format = "mpegts",
     .duration_s = 3,
     .streams = recipe::kTsLateStart,
     .beside = recipe::kTsLateStartFiles,
     .start_s = 10},
    {names::kDvbSub2Prog,
     "MPEG-TS, 2 programs (Kestrune/First, Kestrune/Second), each MPEG-2 + MP2 + DVB subtitles, 3 s",
     "mpegts",
     3,
     recipe::kDvbSub2Prog,
     {},
     recipe::kTwoServices},
    {.name = names::kTsNoService,
     .description = "MPEG-TS, one program without SDT (no provider/name): H.264 + MP2, 3 s",
     .format = "mpegts",
     .duration_s = 3,
     .streams = recipe::kTsNoService,
     .programs = recipe::kOneService,
     .drop_service_table = true},
    {names::kDataStream, "NUT: MPEG-4 + MP2 + data stream (one packet per second), 3 s", "nut", 3, recipe::kDataStream},
    {names::kSizeChange, "MPEG-TS: H.264 30 fps 320x240 until 1.5 s then 160x120 + AAC, 3 s", "mpegts", 3,
     recipe::kSizeChange},
    {names::kImages, "10 PNG files img001.png..img010.png, 160x120 bars, frame index 0..9", "image2", 0.4,
     recipe::kImages},
    {names::kNonSquare, "Matroska: H.264 352x288, stream SAR 16:11, codec SAR 12:11, 3 s", "matroska", 3,
     recipe::kNonSquare},
    {names::kMetadataMkv, "Matroska: H.264 (ger) + Vorbis (eng), full global tags, date 2009, track 7, 2 s", "matroska",
     2, recipe::kMetadataMkv, recipe::kTags},
    {names::kMetadataMp3, "MP3 with ID3v2 tags: title, artist, album, genre, comment, copyright, 2009, track 7, 2 s",
     "mp3", 2, recipe::kMetadataMp3, recipe::kTags},
    {.name = names::kNoTimestamps,
     .description = "Raw H.264 Annex B 320x240 25 frames/s, 3 s; reads back with no duration or time stamps",
     .format = "h264",
     .duration_s = 3,
     .streams = recipe::kNoTimestamps,
     .timestamps = false},
    {names::kDemo,
     "Matroska demo: H.264 1280x720 30 fps moving bars + clock, AAC 440 Hz with 660 Hz beep each second, "
     "DVD subtitles 2-5 s, 8-11 s, 14-17 s, 20 s",
     "matroska", 20, recipe::kDemo},
    {.name = names::kBench720p,
     .description = "Benchmark: MP4 H.264 1280x720 30 fps 5 Mbit/s with grain + AAC, 20 s",
     .format = "mp4",
     .duration_s = 20,
     .streams = recipe::kBench720p,
     .in_default_set = false},
    {.name = names::kBench720pLongGop,
     .description = "Benchmark: MP4 H.264 1280x720 30 fps 5 Mbit/s with grain, keyframes 8 s apart + AAC, 20 s",
     .format = "mp4",
     .duration_s = 20,
     .streams = recipe::kBench720pLongGop,
     .in_default_set = false},
    {.name = names::kBench720pAss,
     .description = "Benchmark: Matroska H.264 1280x720 30 fps 5 Mbit/s with grain + AAC + ASS, a new two-line "
                    "outlined event every second, 20 s",
     .format = "matroska",
     .duration_s = 20,
     .streams = recipe::kBench720pAss,
     .in_default_set = false},
    {.name = names::kBench1080p,
     .description = "Benchmark: MP4 H.264 1920x1080 30 fps 10 Mbit/s with grain + AAC, 20 s",
     .format = "mp4",
     .duration_s = 20,
     .streams = recipe::kBench1080p,
     .in_default_set = false},
    {.name = names::kBench4k30,
     .description = "Benchmark: MP4 H.264 3840x2160 30 fps 25 Mbit/s with grain + AAC, 5 s",
     .format = "mp4",
     .duration_s = 5,
     .streams = recipe::kBench4k30,
     .in_default_set = false},
    {.name = names::kBench4k60,
     .description = "Benchmark: MP4 H.264 3840x2160 60 fps 40 Mbit/s with grain + AAC, 4 s",
     .format = "mp4",
     .duration_s = 4,
     .streams = recipe::kBench4k60,
     .in_default_set = false},
    {.name = names::kBench4k60Heavy,
     .description = "Benchmark: MP4 H.264 3840x2160 60 fps 25 Mbit/s with CABAC, loop filter and B frames, grain + "
                    "AAC, 6 s",
     .format = "mp4",
     .duration_s = 6,
     .streams = recipe::kBench4k60Heavy,
     .in_default_set = false},
    {.name = names::kBenchLong,
     .description = "Benchmark (long run): MP4 H.264 320x240 25 fps bars + AAC 440 Hz, 20 min",
     .format = "mp4",
     .duration_s = 1200,
     .streams = recipe::kBenchLong,
     .in_default_set = false},
    {.name = names::kBenchFlac,
     .description = "Benchmark: FLAC 16-bit stereo 44.1 kHz 440 Hz, 20 s",
     .format = "flac",
     .duration_s = 20,
     .streams = recipe::kBenchFlac,
     .in_default_set = false},
    {.name = names::kShortAudio,
     .description = "Matroska: H.264 320x240 25 fps 3 s + Vorbis 440 Hz that ends after 1 s",
     .format = "matroska",
     .duration_s = 3,
     .streams = recipe::kShortAudio,
     .in_default_set = false},
    {.name = names::kBadUnknownCodec,
     .description = "Broken: Matroska H.264 + Vorbis, 1 s, video codec named V_KESTRUNE/NONE (no decoder)",
     .format = "matroska",
     .duration_s = 1,
     .streams = recipe::kBadUnknownCodec,
     .in_default_set = false,
     .patches = recipe::kUnknownCodecPatch},
    {.name = names::kBadDimensions,
     .description = "Broken: Matroska raw video + Vorbis, 1 s, header claims 65535x65535 pictures",
     .format = "matroska",
     .duration_s = 1,
     .streams = recipe::kBadDimensions,
     .in_default_set = false,
     .patches = recipe::kAbsurdDimensionsPatch},
    {names::kColourBt709, "Matroska: H.264 320x240 10 fps bars in BT.709, said in the stream, 1 s", "matroska", 1,
     recipe::kColourBt709},
    {names::kColourHd, "Matroska: H.264 1280x720 10 fps bars in BT.709, not said, 1 s", "matroska", 1,
     recipe::kColourHd},
    {names::kColourFull, "Matroska: VP9 320x240 10 fps bars in BT.601 at full range, said, 1 s", "matroska", 1,
     recipe::kColourFull},
    {names::kColourMjpeg, "Matroska: Motion JPEG 320x240 10 fps bars at full range, 1 s", "matroska", 1,
     recipe::kColourMjpeg},
};

constexpr const Fixture* Find(std::string_view name) {
  for (const Fixture& f : kFixtures) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace kestrune::gen
