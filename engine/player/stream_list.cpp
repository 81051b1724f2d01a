/*
 * Turns an open input's streams, followed by the external subtitle files, into one list of plain
 * entries for the host. The codec parameters decide a stream's kind; cover pictures and kinds
 * other than audio, video and subtitle are dropped. A place in the list is therefore not a stream
 * number, and callers must go by Index.
 */
#include "engine/player/stream_list.h"

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {

// Gives the empty text both for a missing key and for an entry without a value, so callers need no
// null check.
std::string Tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = ff::av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? entry->value : "";
}

}  // namespace

TStreamInfo SubtitleFileStream(const TExternalTrack& file) {
  TStreamInfo info;
  info.Index = file.Index;
  info.Kind = TStreamKind::Subtitle;
  info.Language = file.Language;
  info.Title = file.FileName;
  info.FromFile = true;
  return info;
}

std::vector<TStreamInfo> ListStreams(const AVFormatContext& input, const std::vector<TExternalTrack>& files) {
  std::vector<TStreamInfo> list;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVStream* stream = input.streams[i];
    const AVCodecParameters* par = stream->codecpar;
    TStreamInfo info;
    // The input's own number, which skipped streams leave unchanged: audio at 0, a cover at 1 and
    // a subtitle at 2 give entries with Index 0 and 2.
    info.Index = static_cast<int>(i);
    switch (par->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        info.Kind = TStreamKind::Audio;
        info.Channels = par->ch_layout.nb_channels;
        info.SampleRate = par->sample_rate;
        break;
      case AVMEDIA_TYPE_VIDEO:
        // A cover picture is no video stream to choose.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        info.Kind = TStreamKind::Video;
        info.Width = par->width;
        info.Height = par->height;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        info.Kind = TStreamKind::Subtitle;
        break;
      default:
        continue;  // data and attachments play no part
    }
    info.Codec = ff::avcodec_get_name(par->codec_id);
    info.Language = Tag(stream->metadata, "language");
    info.Title = Tag(stream->metadata, "title");
    list.push_back(std::move(info));
  }
  for (const TExternalTrack& file : files) list.push_back(SubtitleFileStream(file));
  return list;
}

}  // namespace kst
