/*
 * Answers questions about a format context that is normally borrowed from its owner. Attach and
 * Close change the context and then run CountStreams, so the counters are a snapshot from that
 * moment, while the stream-kind tests and the two info queries read the context itself when
 * called. The context must therefore outlive its attachment. The derived probe adds decoding
 * state, which it releases before the base forgets the context.
 */
#include "engine/probe/av_probe.h"

#include "engine/binding/loader.h"
#include "engine/probe/info_report.h"

namespace kst {

namespace {
// The probe's two lines go through FFmpeg's logging with no context object,
// like the library's own messages; nothing is written while libavutil is not
// bound.
void LogNotLoaded() {
  if (ff::av_log) ff::av_log(nullptr, 1, "file not loaded.\n");
}
void LogInvalidIndex(int index) {
  if (ff::av_log) ff::av_log(nullptr, 0, "stream index #%d is invalid.\n", index);
}
}  // namespace

// Out of line so that the interface has one home for its type information.
TMediaProbe::~TMediaProbe() = default;

TCustomAVProbe::TCustomAVProbe() { CountStreams(); }

// The qualified name makes plain that the base version runs: during destruction a virtual call no
// longer reaches a derived class.
TCustomAVProbe::~TCustomAVProbe() { TCustomAVProbe::Close(); }

void TCustomAVProbe::CheckLibraries() {
  static const std::pair<TLibrary, const char*> kRows[] = {
      {libAVCodec, "LibAVCodec not loaded."},
      {libAVFormat, "LibAVFormat not loaded."},
      {libAVUtil, "LibAVUtil not loaded."},
      {libSwScale, "LibSwScale not loaded."},
  };
  // The order of the rows decides which library is named when several are missing, since the first
  // failure throws.
  for (const auto& [row, message] : kRows)
    if (!FFLoader.LibraryLoaded(row)) throw EProbeError(message);
}

void TCustomAVProbe::Attach(AVFormatContext* context) {
  // Comes before any change, so a throw leaves the old context attached. It runs for a null
  // context too, so detaching this way can throw where Close does not check.
  CheckLibraries();
  // A virtual call: for the derived probe it also drops the decoding state that belonged to the
  // previous input.
  Close();
  FOwnsContext = false;
  FFormatContext = context;
  CountStreams();
}

void TCustomAVProbe::Close() {
  FFileName.clear();
  if (FFormatContext) {
    // Only an owned context is closed; a borrowed one is just forgotten by the assignment below.
    if (FOwnsContext) ff::avformat_close_input(&FFormatContext);
    FFormatContext = nullptr;
    FOwnsContext = false;
  }
  CountStreams();
}

void TCustomAVProbe::CountStreams() {
  // With no context everything stays -1. Once attached, a count of 0 means the input has none of
  // that kind, while a "first" index stays -1.
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
  if (!FFormatContext) return;
  FStreamCount = static_cast<std::int32_t>(FFormatContext->nb_streams);
  FProgramCount = static_cast<std::int32_t>(FFormatContext->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (std::int32_t i = 0; i < FStreamCount; ++i) {
    switch (FFormatContext->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // Cover pictures count as video here, since only the codec type is looked at. Kinds video,
        // audio, audio give one video stream, first at 0, and two audio streams, first at 1.
        ++FVideoStreamCount;
        if (FFirstVideoStream == -1) FFirstVideoStream = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStream == -1) FFirstAudioStream = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStream == -1) FFirstSubtitleStream = i;
        break;
      default:  // data, attachment or no kind: counted in StreamCount only
        break;
    }
  }
}

AVMediaType TCustomAVProbe::StreamKind(int index) const {
  if (!FFormatContext) {
    LogNotLoaded();
    return AVMEDIA_TYPE_UNKNOWN;
  }
  // The live count: a demultiplexer may add streams while it reads.
  if (index < 0 || static_cast<unsigned>(index) >= FFormatContext->nb_streams) {
    LogInvalidIndex(index);
    return AVMEDIA_TYPE_UNKNOWN;
  }
  return FFormatContext->streams[index]->codecpar->codec_type;
}

bool TCustomAVProbe::IsAudioStream(int index) const { return StreamKind(index) == AVMEDIA_TYPE_AUDIO; }
bool TCustomAVProbe::IsVideoStream(int index) const { return StreamKind(index) == AVMEDIA_TYPE_VIDEO; }
bool TCustomAVProbe::IsSubtitleStream(int index) const { return StreamKind(index) == AVMEDIA_TYPE_SUBTITLE; }

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info) const {
  if (!FFormatContext) {
    info = TFileStreamInfo{};  // every number -1, every text empty
    LogNotLoaded();
    return;
  }
  info = ReadFileStreamInfo(*FFormatContext);
}

std::string TCustomAVProbe::GetInfoText() const {
  if (!FFormatContext) {
    LogNotLoaded();
    return {};
  }
  return InfoText(*FFormatContext);
}

TAVProbe::~TAVProbe() { TAVProbe::Close(); }

// The bitmap object is kept and only emptied; the rest is released. Repeating the call is
// harmless, which matters because the base destructor closes once more.
void TAVProbe::Close() {
  FFlag1 = FFlag2 = false;
  if (FBitmap) FBitmap->SetSize(0, 0);
  FScaleContext.reset();
  FCodecContext.reset();
  FBuffer.reset();
  FBufferSize = 0;
  TCustomAVProbe::Close();
}

}  // namespace kst
