// Owners for the FFmpeg objects the generator uses, and error reporting.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kestrune::gen {

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// An output context together with the file it writes, if it opened one.
struct OutputContextDeleter {
  void operator()(AVFormatContext* f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct InputContextDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// Owns an AVDictionary; Put() hands the raw pointer's address to FFmpeg calls
// that may replace or consume it.
class Dictionary {
 public:
  AVDictionary** Put() { return &dict_; }
  AVDictionary* Get() const { return dict_; }
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary() { av_dict_free(&dict_); }

 private:
  AVDictionary* dict_ = nullptr;
};

inline std::string AvError(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Throws with WHAT and FFmpeg's text for ERR when ERR is negative; returns ERR.
inline int Check(int err, const std::string& what) {
  if (err < 0) throw std::runtime_error(what + ": " + AvError(err));
  return err;
}

template <typename T>
T* CheckAlloc(T* p, const std::string& what) {
  if (!p) throw std::runtime_error(what + ": out of memory");
  return p;
}

}  // namespace kestrune::gen
