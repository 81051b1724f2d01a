// TFileStreamInfo: file-level facts of an opened input, read from its format
// context by the probe and its report.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kst {

struct TFileStreamInfo {
  std::int64_t StartTime = -1;  // microseconds; -1: the library has none
  std::int64_t Duration = -1;   // microseconds; -1: the library has none
  std::int32_t BitRate = -1;    // bits per second; 0: the library has none
  std::int64_t TimeStamp = -1;  // seconds since 1970-01-01 00:00 UTC; 0: none
  std::int32_t Year = -1;       // 0: none
  std::int32_t Track = -1;      // 0: none
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// The facts of Context. Today's demultiplexers keep the time stamp, year and
// track as metadata ("creation_time", "date"/"year", "track") and often write
// the author as "artist"; those are read here.
TFileStreamInfo ReadFileStreamInfo(const AVFormatContext& context);

}  // namespace kst
