#include "engine/playback/media_input.h"

#include "engine/util/text_helpers.h"

namespace kst {

namespace {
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
