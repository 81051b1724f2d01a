#include "engine/playback/subtitle_decoder.h"

#include "engine/binding/ass_stubs.h"
#include "engine/binding/avcodec_stubs.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/subtitle_blend.h"
#include "engine/util/media_helpers.h"

namespace kst {

TSubtitleDecoder::TSubtitleDecoder(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control)
    : host_(host),
      options_(options),
      control_(control),
      queue_(kMaxSubtitleQueueBytes, [&control] { control.NotifyEngine(); }) {
  output_.SetDelayMs(options.SubtitleDelayMs);
}

TSubtitleDecoder::~TSubtitleDecoder() { Close(); }

void TSubtitleDecoder::LoadFiles(int base, bool read) {
  externalBase_ = base;
  files_.clear();
  if (read) files_ = LoadSideSubtitles(options_, host_);
}

int TSubtitleDecoder::AddFile(TExternalSubtitle file) {
  files_.push_back(std::move(file));
  return externalBase_ + static_cast<int>(files_.size()) - 1;
}

const TExternalSubtitle* TSubtitleDecoder::FileAt(int index) const {
  const int k = index - externalBase_;
  if (index < 0 || k < 0 || k >= static_cast<int>(files_.size())) return nullptr;
  return &files_[static_cast<std::size_t>(k)];
}

void TSubtitleDecoder::LogTextUnavailable() {
  host_.Log(ltInfo,
            AssLoaded() ? "Text subtitles could not be prepared: this stream is not shown."
                        : std::string("Text subtitles need libass (") + kAssFileName +
                              "), which could not be loaded: this stream is not shown.",
            false);
}

bool TSubtitleDecoder::Open(AVStream& stream, AVCodecContextPtr codec) {
  stream.discard = AVDISCARD_DEFAULT;
  const bool text = codec->codec_descriptor && (codec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB);
  if (text && !output_.Text.Open(*codec)) LogTextUnavailable();
  output_.SetText(text);
  codec_ = std::move(codec);
  queue_.Init();
  output_.Ring.Restart();
  stream_ = &stream;
  output_.SetDecoding(true);
  index_.store(stream.index);
  if (!thread_.Start(ThreadProc, "kst-subtitle", this)) {
    Close();
    return false;
  }
  return true;
}

void TSubtitleDecoder::OpenFile(int index) {
  const TExternalSubtitle* file = FileAt(index);
  if (!file) return;
  if (!output_.Text.OpenExternal(*file)) LogTextUnavailable();
  output_.SetText(true);
  fileOpen_.store(true);
  index_.store(index);
}

void TSubtitleDecoder::Close() {
  if (fileOpen_.load()) {
    index_.store(-1);
    fileOpen_.store(false);
    output_.SetText(false);
    output_.Text.Close();
    return;
  }
  if (!stream_) return;
  // Wakes the decoder wherever it waits: for a packet, for the end of a
  // pause, for room in the ring.
  queue_.Abort();
  control_.Notify();
  output_.Ring.Abort();
  thread_.Join();
  output_.Ring.DropQueued();  // the closed stream's subtitles are not drawn any more
  output_.Text.Close();
  output_.SetText(false);
  queue_.Release();
  stream_->discard = AVDISCARD_ALL;
  codec_.reset();
  output_.SetDecoding(false);
  stream_ = nullptr;
  index_.store(-1);
}

int TSubtitleDecoder::ThreadProc(void* self) {
  static_cast<TSubtitleDecoder*>(self)->Run();
  return 0;
}

void TSubtitleDecoder::Run() {
  AVCodecContext* codec = codec_.get();
  const AVStream* stream = stream_;
  TPacketRef packet;  // released at each turn and when the thread ends
  for (;;) {
    packet.Reset();
    TFlushMark mark;
    const TPacketQueue::TTake take = NextToDecode(control_, queue_, *packet, mark);
    if (take == TPacketQueue::TTake::Aborted) break;
    if (take == TPacketQueue::TTake::Flush) {
      ff::avcodec_flush_buffers(codec);
      output_.Text.Flush();
      // What was decoded before the seek (a packet held while the ring was
      // full) belongs to the old position.
      output_.Ring.DropQueued();
      continue;
    }
    TSubtitleSlot* slot = output_.Ring.WaitForRoom();
    if (!slot || queue_.Aborted()) break;
    double pts = 0;
    if (packet->pts != AV_NOPTS_VALUE) pts = RationalAsDouble(stream->time_base) * packet->pts;
    int ready = 0;
    ff::avcodec_decode_subtitle2(codec, &slot->Subtitle, &ready, packet.Get());
    if (ready && slot->Subtitle.format == 0) {
      slot->Pts = pts;
      for (unsigned i = 0; i < slot->Subtitle.num_rects; ++i) ConvertPalette(*slot->Subtitle.rects[i]);
      output_.Ring.Publish();
    } else {
      // Text goes to the libass track, which keeps its own events and
      // times (unless libass is missing). Freeing also leaves the record
      // clean when the packet gave nothing.
      if (ready) output_.Text.Feed(slot->Subtitle, pts);
      slot->Free();
    }
  }
}

}  // namespace kst
