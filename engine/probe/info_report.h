// The media information report: lines about the file, one line per metadata
// item present, and one line per stream, grouped under program lines when the
// file has programs. The stream line follows the shape of FFmpeg's own stream
// listing, with the time base, start time and duration always added.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kst {

// The whole report of Context; every line, the last one included, ends with
// "\r\n". Reads the context and keeps nothing.
std::string InfoText(const AVFormatContext& context);

// The line of stream Index (0 <= Index < nb_streams), without a line end.
std::string DescribeStream(const AVFormatContext& context, int index);

}  // namespace kst
