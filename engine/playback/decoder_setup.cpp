#include "engine/playback/decoder_setup.h"

#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {
// The component's fixed decoder settings, as the library's option names.
// Options a decoder does not know stay unused.
void SetDecoderOptions(const TPlaybackOptions& wish, AVDictionaryOwner& options) {
  const auto set = [&](const char* key, int value) { options.Set(key, std::to_string(value).c_str()); };
  set("debug", wish.DebugFlags);
  set("bug", wish.WorkaroundBugs);
  set("lowres", wish.LowResolution);
  set("idct", wish.IdctAlgorithm);
  set("skip_frame", wish.SkipFrame);
  set("skip_idct", wish.SkipIdct);
  set("skip_loop_filter", wish.SkipLoopFilter);
  set("er", wish.ErrorRecognition);
  set("ec", wish.ErrorConcealment);
}
}  // namespace

TOpenedDecoder OpenDecoder(const AVStream& stream, const TPlaybackOptions& wish) {
  const AVMediaType kind = stream.codecpar->codec_type;
  AVCodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  const AVCodec* codec = nullptr;
  if (ctx && ff::avcodec_parameters_to_context(ctx.get(), stream.codecpar) >= 0) {
    ctx->pkt_timebase = stream.time_base;
    codec = ff::avcodec_find_decoder(ctx->codec_id);
  }
  AVDictionaryOwner options;
  SetDecoderOptions(wish, options);
  // Video decodes on as many threads as the decoder finds useful (frame and
  // slice threads); sound and subtitles are cheap and stay on one.
  if (kind == AVMEDIA_TYPE_VIDEO && wish.DecoderThreads != 1)
    options.Set("threads", wish.DecoderThreads > 1 ? std::to_string(wish.DecoderThreads).c_str() : "auto");
  else
    options.Set("threads", "1");
  // Decoders that can mix down deliver at most stereo.
  const bool wantDownmix = kind == AVMEDIA_TYPE_AUDIO && stream.codecpar->ch_layout.nb_channels > 2;
  if (wantDownmix) options.Set("downmix", "stereo");
  TOpenedDecoder opened;
  if (!codec || ff::avcodec_open2(ctx.get(), codec, options.Get()) < 0) return opened;
  // The library takes the options a decoder used out of the dictionary.
  if (wantDownmix) opened.Downmixed = ff::av_dict_get(*options.Get(), "downmix", nullptr, 0) == nullptr;
  opened.Codec = std::move(ctx);
  return opened;
}

TPacketQueue::TTake NextToDecode(TControl& control, TPacketQueue& queue, AVPacket& packet, TFlushMark& mark) {
  control.Wait([&] { return control.DecodersRun() || queue.Aborted(); });
  return queue.Get(packet, mark, true);
}

}  // namespace kst
