// Opening an input the way the player does, shared by the read thread, the
// console's report and the tools, so what they show matches.
#pragma once

#include <cstdint>
#include <string>

#include "engine/util/av_owners.h"

namespace kst {

// Demultiplexer hints; each is passed to the library only when set.
struct TInputOptions {
  int Width = 0;   // with Height: "video_size"
  int Height = 0;
  std::string PixelFormat;  // "pixel_format"
  std::string FrameRate;    // "framerate", e.g. "25" or "30000/1001"
  // "rw_timeout": how long one read or write of a network protocol may wait
  // for the other side, in microseconds; 0 = no limit.
  std::int64_t IoTimeoutUs = 0;
  // The input format to use instead of probing; null probes.
  const AVInputFormat* Format = nullptr;
};

// Opens FileName (a path or a URL) into Input, with Interrupt installed
// before any I/O. An HTTP(S) input that can seek reconnects by itself when
// its server drops the connection mid-stream, for a few seconds before it fails. Returns 0, or the library's negative error code for
// OpenErrorText (UnknownFormatError() when no input format recognises it).
int OpenMediaInput(const std::string& fileName, const TInputOptions& options, const AVIOInterruptCB& interrupt,
                   AVInputContextPtr& input);

}  // namespace kst
