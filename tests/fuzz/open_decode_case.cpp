// One case of the open, probe, report and decode path, shared by its fuzz
// target and the replay of the regression cases.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/playback/media_input.h"
#include "engine/probe/av_probe.h"
#include "engine/probe/file_stream_info.h"
#include "engine/util/av_owners.h"
#include "fuzz/fuzz_cases.h"

namespace kst::fuzz {

namespace {

// Bounds per input: work and memory stay small whatever the bytes claim.
constexpr int kMaxPackets = 200;
constexpr std::int64_t kProbeSize = 64 * 1024;
constexpr std::int64_t kAnalyzeDurationUs = 500000;

// The process id in the name keeps fuzz processes that run side by side from overwriting each
// other's input. An unset or empty TMPDIR falls back to /tmp.
std::string InputPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kestrune-fuzz-input-" + std::to_string(getpid());
}

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only there. An empty input still succeeds, since 0 of 0 bytes
  // were written.
  return std::fclose(f) == 0 && ok;
}

int NeverInterrupt(void*) { return 0; }

// One opened decoder per stream that has one; null entries for the rest.
std::vector<AVCodecContextPtr> OpenDecoders(AVFormatContext* ic) {
  std::vector<AVCodecContextPtr> decoders(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    AVCodecContextPtr ctx(ff::avcodec_alloc_context3(codec));
    // Each continue in this loop leaves the stream's entry null, and the partly set up context is
    // freed by its owner.
    if (!ctx || ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) continue;
    ctx->pkt_timebase = st->time_base;
    AVDictionaryOwner options;
    options.Set("threads", "1");
    if (ff::avcodec_open2(ctx.get(), codec, options.Get()) < 0) continue;
    decoders[i] = std::move(ctx);
  }
  return decoders;
}

// Sends Packet (null: drain) and takes every frame that comes out.
void Decode(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame) {
  if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // Subtitle decoding here has no drain step, so the final null packet is ignored.
    if (!packet) return;
    AVSubtitle subtitle{};
    int got = 0;
    if (ff::avcodec_decode_subtitle2(ctx, &subtitle, &got, packet) >= 0 && got) ff::avsubtitle_free(&subtitle);
    return;
  }
  // A refused packet ends the call, while a refused drain request still goes on to collect what
  // the decoder holds.
  if (ff::avcodec_send_packet(ctx, packet) < 0 && packet) return;
  while (ff::avcodec_receive_frame(ctx, frame) >= 0) ff::av_frame_unref(frame);
}

void Exercise(const std::string& path) {
  AVInputContextPtr input;
  const AVIOInterruptCB interrupt{NeverInterrupt, nullptr};
  if (OpenMediaInput(path, TInputOptions{}, interrupt, input) < 0) return;
  AVFormatContext* ic = input.get();
  // Set after opening but before avformat_find_stream_info, which reads both limits from the
  // context.
  ic->probesize = kProbeSize;
  ic->max_analyze_duration = kAnalyzeDurationUs;
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) return;

  TAVProbe probe;
  probe.Attach(ic);
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  const std::string report = probe.GetInfoText();
  for (int i = 0; i < probe.StreamCount(); ++i) {
    // The answers are dropped; the calls only run the classification on each stream index.
    probe.IsAudioStream(i);
    probe.IsVideoStream(i);
    probe.IsSubtitleStream(i);
  }

  std::vector<AVCodecContextPtr> decoders = OpenDecoders(ic);
  AVPacketPtr packet(ff::av_packet_alloc());
  AVFramePtr frame(ff::av_frame_alloc());
  if (!packet || !frame) return;
  for (int n = 0; n < kMaxPackets && ff::av_read_frame(ic, packet.get()) >= 0; ++n) {
    const int index = packet->stream_index;
    // Some formats add streams while packets are read. Their index lies past the decoders made
    // earlier, so the size check must precede the lookup.
    if (index >= 0 && static_cast<unsigned>(index) < decoders.size() && decoders[index])
      Decode(decoders[index].get(), packet.get(), frame.get());
    ff::av_packet_unref(packet.get());
  }
  for (AVCodecContextPtr& ctx : decoders)
    if (ctx) Decode(ctx.get(), nullptr, frame.get());
  probe.Attach(nullptr);
}

}  // namespace

void OpenDecodeCase(const std::uint8_t* data, std::size_t size) {
  static const std::string path = InputPath();
  // Without its file the case would test nothing, so a failed write must not pass as a normal
  // return.
  if (!WriteInput(path, data, size)) std::abort();
  Exercise(path);
  unlink(path.c_str());
}

}  // namespace kst::fuzz
