#include "engine/playback/media_input.h"

#include <strings.h>

#include "engine/util/text_helpers.h"

namespace kst {

namespace {
// How long the HTTP protocol goes on trying to reconnect to a server that
// dropped the connection mid-stream: it waits 0, 1 and 3 s before its tries
// (each wait 1 + twice the one before) and gives up before one of more than
// this many seconds, with an I/O error.
constexpr int kReconnectDelayMaxS = 4;

bool IsHttp(const std::string& fileName) {
  return strncasecmp(fileName.c_str(), "http://", 7) == 0 || strncasecmp(fileName.c_str(), "https://", 8) == 0;
}

// Today's library reports "no format recognised" as invalid data, like a
// broken header; probing the bytes once more tells the two apart.
bool AnyFormatRecognises(const std::string& fileName, const TInputOptions& options, const AVIOInterruptCB& interrupt) {
  AVIOContext* pb = nullptr;
  AVDictionaryOwner dict;
  if (options.IoTimeoutUs > 0) dict.Set("rw_timeout", std::to_string(options.IoTimeoutUs).c_str());
  if (ff::avio_open2(&pb, fileName.c_str(), AVIO_FLAG_READ, &interrupt, dict.Get()) < 0) return true;
  const AVInputFormat* format = nullptr;
  const bool found = ff::av_probe_input_buffer2(pb, &format, fileName.c_str(), nullptr, 0, 0) >= 0 && format;
  ff::avio_closep(&pb);
  return found;
}
}  // namespace

int OpenMediaInput(const std::string& fileName, const TInputOptions& options, const AVIOInterruptCB& interrupt,
                   AVInputContextPtr& input) {
  input.reset();
  AVFormatContext* ctx = ff::avformat_alloc_context();
  if (!ctx) return AVERROR(ENOMEM);
  ctx->interrupt_callback = interrupt;
  AVDictionaryOwner dict;
  if (options.Width > 0 && options.Height > 0)
    dict.Set("video_size", (std::to_string(options.Width) + "x" + std::to_string(options.Height)).c_str());
  if (!options.PixelFormat.empty()) dict.Set("pixel_format", options.PixelFormat.c_str());
  if (!options.FrameRate.empty()) dict.Set("framerate", options.FrameRate.c_str());
  if (options.IoTimeoutUs > 0) dict.Set("rw_timeout", std::to_string(options.IoTimeoutUs).c_str());
  // A server that stops mid-stream and comes back: the protocol reconnects
  // where the bytes stopped (a range request) and reading goes on as if
  // nothing had happened. Not a stream that cannot seek ("reconnect_streamed"):
  // it would start again from its beginning, and a response the server
  // always cuts at the same place would play its start for ever; it ends
  // with the lost connection's line instead.
  if (IsHttp(fileName)) {
    dict.Set("reconnect", "1");
    dict.Set("reconnect_delay_max", std::to_string(kReconnectDelayMaxS).c_str());
  }
  // On failure the library frees the context and clears ctx.
  int err = ff::avformat_open_input(&ctx, fileName.c_str(), options.Format, dict.Get());
  if (err < 0) {
    if (err == AVERROR_INVALIDDATA && !options.Format && !AnyFormatRecognises(fileName, options, interrupt)) return UnknownFormatError();
    return err;
  }
  input.reset(ctx);
  return 0;
}

}  // namespace kst
