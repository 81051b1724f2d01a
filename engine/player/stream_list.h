// The open file's streams as the component's host sees them (track menus):
// read once when the input is open, before reading starts, since a
// demultiplexer may add streams as it reads and the host asks on its own
// thread.
#pragma once

#include <vector>

#include "kestrune/types.h"

struct AVFormatContext;

namespace kst {

std::vector<TStreamInfo> ListStreams(const AVFormatContext& input, const std::vector<TExternalTrack>& files);
// A subtitle file as a stream of the list.
TStreamInfo SubtitleFileStream(const TExternalTrack& file);

}  // namespace kst
