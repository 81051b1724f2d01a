// MetadataValue: one lookup in an FFmpeg metadata dictionary, shared by the
// probe's file facts and its report.
#pragma once

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace kst {

// The value of Key (exact key, any letter case), or Default when the
// dictionary is null or has no such key.
std::string MetadataValue(const AVDictionary* metadata, const std::string& key, const std::string& defaultText);

}  // namespace kst
