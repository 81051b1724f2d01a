// Owners of FFmpeg objects that free them through the bound entries.
#pragma once

#include <memory>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/binding/swscale_stubs.h"

namespace kst {

struct PacketDeleter {
  void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }
};
// For contexts opened with avformat_open_input.
struct InputContextDeleter {
  void operator()(AVFormatContext* c) const { ff::avformat_close_input(&c); }
};
struct SwsDeleter {
  void operator()(SwsContext* c) const { ff::sws_freeContext(c); }
};
struct SwrDeleter {
  void operator()(SwrContext* c) const { ff::swr_free(&c); }
};
struct AVMemoryDeleter {
  void operator()(void* p) const { ff::av_free(p); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* d) const { ff::av_dict_free(&d); }
};

using AVPacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using AVInputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrDeleter>;
template <typename T>
using AVMemoryPtr = std::unique_ptr<T, AVMemoryDeleter>;

// An options dictionary freed on scope exit; pass Get() to the library.
class AVDictionaryOwner {
 public:
  AVDictionaryOwner() = default;
  AVDictionaryOwner(const AVDictionaryOwner&) = delete;
  AVDictionaryOwner& operator=(const AVDictionaryOwner&) = delete;
  ~AVDictionaryOwner() { ff::av_dict_free(&dict_); }
  void Set(const char* key, const char* value) { ff::av_dict_set(&dict_, key, value, 0); }
  AVDictionary** Get() { return &dict_; }

 private:
  AVDictionary* dict_ = nullptr;
};

}  // namespace kst
