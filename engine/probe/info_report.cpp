/*
 * Builds the text report of an opened input. InfoText joins the lines that ReportLines gathers:
 * name, format and size, then the facts and tags from ReadFileStreamInfo, then the streams,
 * grouped by program when the input has programs. DescribeStream writes a single stream's line and
 * takes the codec part from ViewCodec, which sets up a short-lived decoding context for it. No
 * state is kept between calls. An unknown duration or bit rate shows as N/A, while an empty tag
 * gets no line.
 */
#include "engine/probe/info_report.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/probe/file_stream_info.h"
#include "engine/probe/fps_text.h"
#include "engine/probe/metadata_value.h"
#include "engine/util/av_owners.h"
#include "engine/util/media_helpers.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {

[[gnu::format(printf, 1, 2)]] std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up the argument list, so the writing pass needs a copy, taken before the first
  // pass starts. Both lists must be ended.
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? size : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Whole seconds and the microseconds after them, "%d.%.6d". A negative time
// carries its sign once, in front: -1.5 s is "-1.500000", not "-1.-500000".
std::string SecondsText(std::int64_t microseconds) {
  // Dividing before taking the absolute value keeps llabs clear of the one 64-bit value it cannot
  // negate. The sign is taken from the input because the whole part can lose it: -500000 gives 0
  // and 500000, shown as "-0.500000".
  const long long whole = std::llabs(microseconds / 1000000);
  const long long rest = std::llabs(microseconds % 1000000);
  return Printf("%s%lld.%.6lld", microseconds < 0 ? "-" : "", whole, rest);
}

// The byte count the report shows: the input's own size when it knows one,
// else the size of the file of that name, else 0. avio_size answers a
// negative error code, not a size, when the input cannot tell.
std::int64_t FileSizeOf(const AVFormatContext& context) {
  // An input may have no I/O context, in which case the size starts at 0 and the name is tried.
  std::int64_t size = context.pb ? ff::avio_size(context.pb) : 0;
  if (size > 0) return size;
  if (size < 0) size = 0;
  if (context.url) {
    const std::int64_t onDisk = GetFileSize(context.url);
    // A negative answer means no size was found for that name, so the 0 from above stands.
    if (onDisk >= 0) return onDisk;
  }
  return size;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Both parts are tested because callers turn the ratio into a double and some then take its
// inverse; a zero in either place would mean a division by zero.
bool HasValue(AVRational r) { return r.num != 0 && r.den != 0; }

// The codec description of FFmpeg's stream listing, from a decoding context
// made of the stream's parameters; the context is freed before returning.
struct TCodecView {
  std::string Description;
  AVRational SampleAspectRatio{0, 1};
  int Width = 0;
  int Height = 0;
  AVRational TimeBase{0, 1};
};

TCodecView ViewCodec(const AVStream& stream) {
  TCodecView view;
  // These values from the stream's parameters are the fallback: if the context cannot be made or
  // filled, the view is returned with them, an empty description and a time base of 0/1.
  view.SampleAspectRatio = stream.codecpar->sample_aspect_ratio;
  view.Width = stream.codecpar->width;
  view.Height = stream.codecpar->height;
  // The smart pointer frees the context on the early return as well. No decoder is opened; the
  // context only carries the parameters for avcodec_string.
  AVCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
  if (!codec || ff::avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0) return view;
  char text[256] = "";
  ff::avcodec_string(text, sizeof text, codec.get(), 0);
  // Copied into a string, since the buffer ends with this function. avcodec_string cuts a longer
  // description to the buffer's size.
  view.Description = text;
  view.SampleAspectRatio = codec->sample_aspect_ratio;
  view.Width = codec->width;
  view.Height = codec->height;
  view.TimeBase = codec->time_base;
  return view;
}

std::string ProgramLine(const AVProgram& program) {
  const std::string provider = MetadataValue(program.metadata, "service_provider", "N/A");
  const std::string name = MetadataValue(program.metadata, "service_name", "N/A");
  return Printf("Program %d %s@%s", program.id, provider.c_str(), name.c_str());
}

std::vector<std::string> ReportLines(const AVFormatContext& context) {
  std::vector<std::string> lines;
  const AVInputFormat* format = context.iformat;
  lines.push_back(Printf("File Name: %s", OrEmpty(context.url)));
  lines.push_back(Printf("Format Name: %s", format ? OrEmpty(format->name) : ""));
  lines.push_back(Printf("Format Long Name: %s", format ? OrEmpty(format->long_name) : ""));
  lines.push_back("File Size: " + SizeToText(FileSizeOf(context)));

  const TFileStreamInfo info = ReadFileStreamInfo(context);
  // -1 is the mark for "unknown" set by ReadFileStreamInfo. Other negative start times are real
  // and are shown with their sign.
  if (info.StartTime != -1) lines.push_back("StartTime: " + SecondsText(info.StartTime));
  lines.push_back(info.Duration == -1 ? std::string("Duration: N/A") : "Duration: " + TimeToText(info.Duration));
  // Integer division drops the remainder: 128500 shows as 128 Kbps, and a positive rate below 1000
  // as 0 Kbps.
  lines.push_back(info.BitRate > 0 ? Printf("Bit Rate: %d Kbps", info.BitRate / 1000) : std::string("Bit Rate: N/A"));
  if (info.TimeStamp > 0)
    lines.push_back("Time Stamp: " + DateTimeToText("yyyy-mm-dd hh:nn:ss", UnixToLocalDateTime(info.TimeStamp)));
  // The table holds pointers into info, which must stay alive and unchanged until the loop below
  // is done. Its order is the order of the lines.
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &info.Title},   {"Author", &info.Author}, {"Copyright", &info.Copyright},
      {"Comment", &info.Comment}, {"Album", &info.Album},   {"Genre", &info.Genre},
  };
  for (const auto& [label, value] : texts)
    if (!value->empty()) lines.push_back(std::string(label) + ": " + *value);
  if (info.Year > 0) lines.push_back(Printf("Year: %d", info.Year));
  if (info.Track > 0) lines.push_back(Printf("Track: #%d", info.Track));

  const int streamCount = static_cast<int>(context.nb_streams);
  // With programs, streams are listed under the program that names them, so a stream shared by two
  // programs appears twice.
  if (context.nb_programs > 0) {
    for (unsigned p = 0; p < context.nb_programs; ++p) {
      const AVProgram& program = *context.programs[p];
      lines.push_back(ProgramLine(program));
      for (unsigned k = 0; k < program.nb_stream_indexes; ++k) {
        const unsigned index = program.stream_index[k];
        // DescribeStream does not check its index, so a program entry that points past the stream
        // table is skipped here.
        if (index < context.nb_streams) lines.push_back(DescribeStream(context, static_cast<int>(index)));
      }
    }
  } else {
    for (int i = 0; i < streamCount; ++i) lines.push_back(DescribeStream(context, i));
  }
  return lines;
}

}  // namespace

// The index must be below the context's stream count; it is used on the stream table without a
// check.
std::string DescribeStream(const AVFormatContext& context, int index) {
  const AVStream& stream = *context.streams[index];
  std::string line = Printf("Stream #%d", index);
  // The id is shown only for formats whose flags ask for it, in hexadecimal: 256 becomes
  // "[0x100]".
  if (context.iformat && (context.iformat->flags & AVFMT_SHOW_IDS)) line += Printf("[0x%x]", stream.id);
  const std::string language = MetadataValue(stream.metadata, "language", "");
  if (!language.empty()) line += "(" + language + ")";

  // A time base of 0/0 has no divisor; it is shown as it is.
  const AVRational tb = stream.time_base;
  // Reduces the time base for display: 3600/90000 has the divisor 3600 and shows as "1/25".
  const std::int64_t gcd = ff::av_gcd(tb.num, tb.den);
  line += gcd ? Printf(", %lld/%lld", static_cast<long long>(tb.num / gcd), static_cast<long long>(tb.den / gcd))
              : Printf(", %d/%d", tb.num, tb.den);

  const TCodecView codec = ViewCodec(stream);
  line += ": " + codec.Description;

  const AVRational sar = stream.sample_aspect_ratio;
  // The stream's pixel shape is added only when it is set and differs from the codec's, which the
  // description can already carry.
  if (sar.num != 0 && CompareRational(sar, codec.SampleAspectRatio) != 0) {
    int darNum = 0, darDen = 0;
    // The display shape is the picture size times the pixel shape: 720x576 with 16:15 gives
    // 11520:8640, reduced to 4:3. The products are taken in 64 bits so that large pictures do not
    // overflow an int.
    ff::av_reduce(&darNum, &darDen, std::int64_t{codec.Width} * sar.num, std::int64_t{codec.Height} * sar.den,
                  1024 * 1024);
    line = Printf("%s, PAR %d:%d DAR %d:%d", line.c_str(), sar.num, sar.den, darNum, darDen);
  }

  if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (HasValue(stream.r_frame_rate)) line += FpsText(RationalAsDouble(stream.r_frame_rate), "tbr");
    // The inverse of the time base is its ticks per second: 1/90000 gives "90k tbn".
    if (HasValue(tb)) line += FpsText(1 / RationalAsDouble(tb), "tbn");
    // Today's decoding contexts made from stream parameters seldom carry a
    // time base; then there is no "tbc" part.
    if (HasValue(codec.TimeBase)) line += FpsText(1 / RationalAsDouble(codec.TimeBase), "tbc");
  }

  constexpr AVRational kMicroseconds{1, 1000000};
  // Stream times count in the stream's own time base and must be rescaled first: 126000 at 1/90000
  // becomes 1400000 microseconds, shown as "1.400000". A missing start is left out, while a
  // missing duration is shown as N/A.
  if (stream.start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsText(ff::av_rescale_q(stream.start_time, tb, kMicroseconds));
  line += stream.duration == AV_NOPTS_VALUE
              ? std::string(", Duration: N/A")
              : ", Duration: " + TimeToText(ff::av_rescale_q(stream.duration, tb, kMicroseconds));
  return line;
}

std::string InfoText(const AVFormatContext& context) {
  std::string text;
  // The line break follows the last line too, so a non-empty report ends with one.
  for (const std::string& line : ReportLines(context)) text += line + "\r\n";
  return text;
}

}  // namespace kst
