// File-level facts of an opened input (TFileStreamInfo, public), read from
// its format context by the probe and its report.
#pragma once

#include <cstdint>
#include <string>

#include "kestrune/types.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kst {

// The facts of Context. Today's demultiplexers keep the time stamp, year and
// track as metadata ("creation_time", "date"/"year", "track") and often write
// the author as "artist"; those are read here.
TFileStreamInfo ReadFileStreamInfo(const AVFormatContext& context);

}  // namespace kst
