// The limit: everything the player must do for a file, done once, on one
// thread, as fast as it goes. Every packet is decoded with the decoder and
// settings the engine uses (video on the decoder's own threads, sound on
// one), every picture is brought to planar
// YUV 4:2:0, uploaded into a streaming texture and presented by a software
// renderer, every audio frame is converted to signed 16-bit samples.
// Nothing waits for a clock, so the CPU time is the floor for playback.
//
// Paced, the same work waits after each picture until that picture's time
// comes, as playback does, and nothing else changes. What that adds is what
// keeping time costs on this machine: a core that idles between pictures
// loses the pictures and reference frames from its caches, so the same
// decoding and drawing take longer after each wait.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <SDL.h>

#include "bench/bench_common.h"

namespace kst::bench {

namespace {

struct TDecoder {
  AVCodecContext* Context = nullptr;
  int Index = -1;
  ~TDecoder() { avcodec_free_context(&Context); }
  bool Open(AVFormatContext* fc, AVMediaType type) {
    Index = av_find_best_stream(fc, type, -1, -1, nullptr, 0);
    if (Index < 0) return false;
    const AVCodec* codec = avcodec_find_decoder(fc->streams[Index]->codecpar->codec_id);
    Context = avcodec_alloc_context3(codec);
    if (!Context || avcodec_parameters_to_context(Context, fc->streams[Index]->codecpar) < 0) return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", type == AVMEDIA_TYPE_VIDEO ? "auto" : "1", 0);
    const bool ok = avcodec_open2(Context, codec, &options) >= 0;
    av_dict_free(&options);
    if (!ok) Index = -1;
    return ok;
  }
};

struct TScreen {
  SDL_Window* Window = nullptr;
  SDL_Renderer* Renderer = nullptr;
  SDL_Texture* Texture = nullptr;
  SwsContext* Scaler = nullptr;
  uint8_t* Planes[4] = {};
  int Pitches[4] = {};
  ~TScreen() {
    sws_freeContext(Scaler);
    av_freep(&Planes[0]);
    if (Texture) SDL_DestroyTexture(Texture);
    if (Renderer) SDL_DestroyRenderer(Renderer);
    if (Window) SDL_DestroyWindow(Window);
  }
  bool Show(const AVFrame& f) {
    if (!Window) {
      Window = SDL_CreateWindow("limit", 0, 0, f.width, f.height, 0);
      Renderer = Window ? SDL_CreateRenderer(Window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
      Texture = Renderer ? SDL_CreateTexture(Renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, f.width,
                                             f.height)
                         : nullptr;
      if (!Texture) return false;
    }
    const uint8_t* const* data = f.data;
    const int* linesize = f.linesize;
    if (f.format != AV_PIX_FMT_YUV420P) {
      if (!Planes[0] && av_image_alloc(Planes, Pitches, f.width, f.height, AV_PIX_FMT_YUV420P, 64) < 0) return false;
      Scaler = sws_getCachedContext(Scaler, f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width,
                                    f.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      if (!Scaler) return false;
      sws_scale(Scaler, f.data, f.linesize, 0, f.height, Planes, Pitches);
      data = Planes;
      linesize = Pitches;
    }
    SDL_UpdateYUVTexture(Texture, nullptr, data[0], linesize[0], data[1], linesize[1], data[2], linesize[2]);
    SDL_RenderClear(Renderer);
    SDL_RenderCopy(Renderer, Texture, nullptr, nullptr);
    SDL_RenderPresent(Renderer);
    return true;
  }
};

struct TSpeaker {
  SwrContext* Converter = nullptr;
  uint8_t* Buffer = nullptr;
  int Capacity = 0;
  ~TSpeaker() {
    swr_free(&Converter);
    av_freep(&Buffer);
  }
  bool Take(const AVFrame& f) {
    if (f.format == AV_SAMPLE_FMT_S16) return true;  // already what the device plays
    if (!Converter) {
      if (swr_alloc_set_opts2(&Converter, const_cast<AVChannelLayout*>(&f.ch_layout), AV_SAMPLE_FMT_S16, f.sample_rate,
                              const_cast<AVChannelLayout*>(&f.ch_layout),
                              static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr) < 0 ||
          swr_init(Converter) < 0)
        return false;
    }
    const int need = av_samples_get_buffer_size(nullptr, f.ch_layout.nb_channels, f.nb_samples + 256,
                                                AV_SAMPLE_FMT_S16, 1);
    if (need > Capacity) {
      av_freep(&Buffer);
      Buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(need)));
      Capacity = Buffer ? need : 0;
      if (!Buffer) return false;
    }
    uint8_t* out[1] = {Buffer};
    return swr_convert(Converter, out, f.nb_samples + 256, const_cast<const uint8_t**>(f.extended_data),
                       f.nb_samples) >= 0;
  }
};

}  // namespace

int RunLimit(const std::string& file, bool paced) {
  // The player's headless drivers: the same software renderer, no display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const double cpu0 = ProcessCpuSeconds();
  const double wall0 = WallSeconds();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "limit: SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, file.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fc, nullptr) < 0) {
    std::fprintf(stderr, "limit: cannot open %s\n", file.c_str());
    avformat_close_input(&fc);
    return 1;
  }
  double pictures = 0, audioFrames = 0;
  bool ok = true;
  {
    TDecoder video, audio;
    video.Open(fc, AVMEDIA_TYPE_VIDEO);
    audio.Open(fc, AVMEDIA_TYPE_AUDIO);
    TScreen screen;
    TSpeaker speaker;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto start = std::chrono::steady_clock::now();
    const double videoTimeBase = video.Index >= 0 ? av_q2d(fc->streams[video.Index]->time_base) : 0;
    std::int64_t firstPts = AV_NOPTS_VALUE;
    const auto waitForItsTime = [&](const AVFrame& picture) {
      const std::int64_t pts = picture.best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) return;
      if (firstPts == AV_NOPTS_VALUE) firstPts = pts;
      std::this_thread::sleep_until(start + std::chrono::duration<double>((pts - firstPts) * videoTimeBase));
    };
    auto drain = [&](TDecoder& d) {
      while (avcodec_receive_frame(d.Context, frame) >= 0) {
        if (&d == &video) {
          ok = screen.Show(*frame) && ok;
          ++pictures;
          if (paced) waitForItsTime(*frame);
        } else {
          ok = speaker.Take(*frame) && ok;
          ++audioFrames;
        }
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fc, packet) >= 0) {
      for (TDecoder* d : {&video, &audio}) {
        if (d->Index >= 0 && packet->stream_index == d->Index) {
          avcodec_send_packet(d->Context, packet);
          drain(*d);
        }
      }
      av_packet_unref(packet);
    }
    for (TDecoder* d : {&video, &audio}) {
      if (d->Index < 0) continue;
      avcodec_send_packet(d->Context, nullptr);
      drain(*d);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  const double media = fc->duration > 0 ? static_cast<double>(fc->duration) / AV_TIME_BASE : 0;
  avformat_close_input(&fc);
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = WallSeconds() - wall0;
  SDL_Quit();
  if (!ok) std::fprintf(stderr, "limit: a picture or audio frame could not be handled\n");
  PrintResult({{"cpu_s", cpu}, {"wall_s", wall}, {"media_s", media}, {"pictures", pictures},
               {"audio_frames", audioFrames}, {"rss_mb", PeakRssMb()}});
  return ok ? 0 : 1;
}

}  // namespace kst::bench
