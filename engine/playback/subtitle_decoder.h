// TSubtitleDecoder: the subtitle stream of one open file. Its thread takes
// packets from its queue and decodes them: bitmap subtitles into the ring,
// text subtitles as events into the libass track; both reach the presenter
// through the output. It also holds the subtitle files beside the input
// (read whole at open), which follow the input's own streams as indexes
// ExternalBase + k; choosing one hands all its events to the track at once,
// with no queue and no thread.
//
// Threads: Open, OpenExternal and Close run on the thread that opens and
// closes streams; the decoding on the decoder thread. The list of files
// grows under the demuxer's switch lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/playback/control.h"
#include "engine/playback/engine_thread.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/subtitle_output.h"
#include "engine/util/av_owners.h"

namespace kst {

class TSubtitleDecoder {
 public:
  TSubtitleDecoder(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control);
  ~TSubtitleDecoder();  // stops the thread
  TSubtitleDecoder(const TSubtitleDecoder&) = delete;
  TSubtitleDecoder& operator=(const TSubtitleDecoder&) = delete;

  TPacketQueue& Queue() { return queue_; }
  TSubtitleOutput& Output() { return output_; }

  // ---- Files beside the input
  // Read thread at start-up: the files' indexes start at Base (the input's
  // stream count); Read: the files beside the input and those the options
  // name are read (not when nothing is drawn).
  void LoadFiles(int base, bool read);
  // One more file (the caller holds the switch lock); its stream index.
  int AddFile(TExternalSubtitle file);
  // The file with this stream index, if it is one.
  const TExternalSubtitle* FileAt(int index) const;
  int ExternalBase() const { return externalBase_; }
  const std::vector<TExternalSubtitle>& Files() const { return files_; }

  // ---- The open stream
  // Takes the stream's opened decoder and starts the thread. False, with the
  // stream closed again, when no thread could be made.
  bool Open(AVStream& stream, AVCodecContextPtr codec);
  // Shows the file with this stream index.
  void OpenFile(int index);
  // Stops the thread (wherever it waits) and releases the stream or file.
  void Close();
  // The open stream's index, or a file's (-1: none).
  int StreamIndex() const { return index_.load(); }
  bool FileOpen() const { return fileOpen_.load(); }

 private:
  static int ThreadProc(void* self);
  void Run();
  void LogTextUnavailable();

  IPlaybackHost& host_;
  const TPlaybackOptions& options_;
  TControl& control_;
  TPacketQueue queue_;
  TSubtitleOutput output_;
  TEngineThread thread_;
  std::atomic<int> index_{-1};
  std::atomic<bool> fileOpen_{false};
  AVStream* stream_ = nullptr;
  AVCodecContextPtr codec_;
  std::vector<TExternalSubtitle> files_;
  int externalBase_ = 0;
};

}  // namespace kst
