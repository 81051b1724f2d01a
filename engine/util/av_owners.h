// Owners of FFmpeg objects that free them through the bound entries.
#pragma once

#include <memory>
#include <type_traits>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/binding/swscale_stubs.h"

namespace kst {

// Frees through the bound entry Free: entries that take the object
// (sws_freeContext(p), av_free(p)) get it, the others take its address
// (av_packet_free(&p)). Does nothing once the library is unbound.
template <typename T, auto& Free>
struct TEntryDeleter {
  void operator()(T* object) const {
    if (!object || !Free) return;
    if constexpr (std::is_invocable_v<decltype(Free), T*>)
      Free(object);
    else
      Free(&object);
  }
};

// An owner of a library object, freed through the entry Free.
template <typename T, auto& Free>
using TEntryPtr = std::unique_ptr<T, TEntryDeleter<T, Free>>;

using AVPacketPtr = TEntryPtr<AVPacket, ff::av_packet_free>;
using AVFramePtr = TEntryPtr<AVFrame, ff::av_frame_free>;
using AVCodecContextPtr = TEntryPtr<AVCodecContext, ff::avcodec_free_context>;
// For contexts opened with avformat_open_input.
using AVInputContextPtr = TEntryPtr<AVFormatContext, ff::avformat_close_input>;
using SwsContextPtr = TEntryPtr<SwsContext, ff::sws_freeContext>;
using SwrContextPtr = TEntryPtr<SwrContext, ff::swr_free>;
template <typename T>
using AVMemoryPtr = std::unique_ptr<T, TEntryDeleter<void, ff::av_free>>;

// A packet record that owns the data a queue handed over with it, released
// when the record is reset or goes.
class TPacketRef {
 public:
  TPacketRef() = default;
  TPacketRef(const TPacketRef&) = delete;
  TPacketRef& operator=(const TPacketRef&) = delete;
  ~TPacketRef() { Reset(); }
  AVPacket& operator*() { return packet_; }
  AVPacket* operator->() { return &packet_; }
  AVPacket* Get() { return &packet_; }
  void Reset() {
    if ((packet_.buf || packet_.side_data) && ff::av_packet_unref) ff::av_packet_unref(&packet_);
    packet_ = AVPacket{};
  }

 private:
  AVPacket packet_{};
};

// A channel layout that owns what it points at (a custom channel map).
class TChannelLayout {
 public:
  TChannelLayout() = default;
  TChannelLayout(const TChannelLayout&) = delete;
  TChannelLayout& operator=(const TChannelLayout&) = delete;
  ~TChannelLayout() { Reset(); }
  AVChannelLayout* Get() { return &layout_; }
  const AVChannelLayout* Get() const { return &layout_; }
  void Reset() {
    if ((layout_.order != AV_CHANNEL_ORDER_UNSPEC || layout_.nb_channels != 0) && ff::av_channel_layout_uninit)
      ff::av_channel_layout_uninit(&layout_);
  }

 private:
  AVChannelLayout layout_{};
};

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
