// PlaybackState: the engine's record for one open file. The engine is a set
// of free routines over this record (engine/README.md draws the whole):
//
//   read thread      ReadThreadProc: demultiplexes into the three packet queues
//   audio callback   AudioCallback/DecodeAudioFrame: decodes audio on demand
//   video decoder    VideoThreadProc: decodes pictures into the one picture slot
//   subtitle decoder SubtitleThreadProc: decodes subtitles into a ring of four
//   play thread      RunPlayLoop: surface, refresh, display, position reports
//
// The play thread is reached only through Events. Every other wait sleeps on
// a condition: Control for pause, seek, switch and queue space, PictureCond
// for the picture slot, SubPictureCond for the subtitle ring. Control words
// shared without a lock are atomics (relaxed unless stated); each group below
// names its writer.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/playback/overlay.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/play_events.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/silent_output.h"
#include "engine/playback/text_subtitles.h"
#include "engine/playback/video_surface.h"
#include "engine/util/av_owners.h"

namespace kst {

struct BitmapConverter;

inline constexpr int kAudioBufferSize = 288000;  // decode and convert buffers, bytes
inline constexpr int kWaveSampleCount = 131072;  // waveform ring, samples
inline constexpr int kPictureQueueSize = 1;
inline constexpr int kSubPictureQueueSize = 4;
// No precise-seek target: nothing is dropped.
inline constexpr double kNoDropBefore = -std::numeric_limits<double>::infinity();

// Three pictures turn round without a copy: the decoder writes Back and
// swaps it into Overlay (queued); the presenter swaps Overlay into Shown when
// its time comes. PictureMutex guards the pointers and the pixels of Overlay
// and Shown.
struct PictureSlot {
  double Pts = 0;  // seconds; under PictureMutex
  // The queued picture, waiting for its time.
  std::unique_ptr<TOverlay> Overlay;
  // The picture on screen, with its subtitle blended in: what a redraw
  // draws and a snapshot copies.
  std::unique_ptr<TOverlay> Shown;
  double ShownPts = 0;
  // The video decoder's own: the next picture is written here, then swapped in.
  std::unique_ptr<TOverlay> Back;
  // The first picture the decoder queued after a flush (a seek): its pts
  // step from the picture shown before is the seek's jump, not a frame's
  // duration. Published with the picture by PictureCount.
  bool AfterFlush = false;
  // The seek the picture was decoded after (TDemuxer::FlushSerial at
  // the decoder's last flush marker). One from before the latest seek is
  // thrown away by the presenter rather than wait for a time that may never
  // come. Published with the picture by PictureCount.
  int Serial = 0;
};

struct SubtitleSlot {
  SubtitleSlot() = default;
  SubtitleSlot(const SubtitleSlot&) = delete;
  SubtitleSlot& operator=(const SubtitleSlot&) = delete;
  ~SubtitleSlot() { Free(); }
  // Frees every rectangle with its planes and the array, and zeroes the record.
  void Free();
  double Pts = 0;  // seconds; 0 when the packet had no time stamp
  AVSubtitle Subtitle{};
};

// A thread of the engine that is joined when its owner lets it go. Joining
// serves hand-overs on the user-interface thread: the thread may be waiting
// for one.
class TEngineThread {
 public:
  TEngineThread() = default;
  ~TEngineThread() { Join(); }
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;
  // Starts Fn(Data) under SDL's global lock; false when no thread could be made.
  bool Start(SDL_ThreadFunction fn, const char* name, void* data);
  void Join();
  bool Running() const { return thread_ != nullptr; }

 private:
  SDL_Thread* thread_ = nullptr;
};

// ---- The stages. Each record belongs to one stage: its thread, its queue
// and its fields. Fields another stage reads name the writer; every other
// field is its own stage's alone.

// Demuxer: the read thread (read_thread.cpp). Opens the input, routes
// packets into the three queues, carries out seeks.
struct TDemuxer {
  TEngineThread Thread;
  AVFormatContext* FormatContext = nullptr;  // opened and closed by the read thread
  // OpenStatus: 0 opening, 1 running, -1 failed (read thread cleaning up),
  // -2 failed and the read thread is done with the state. Read thread writes.
  std::atomic<int> OpenStatus{0};
  // The read thread waits after the open until its host releases it
  // (StartReading); set at open, cleared under ControlMutex.
  std::atomic<bool> Held{false};
  std::atomic<bool> IsImageSequence{false};  // read thread
  std::atomic<bool> IsCaptureDevice{false};  // read thread
  // The input can seek (a file, not a pipe or a live stream); read thread, at open.
  std::atomic<bool> Seekable{false};
  // The last read found nothing more (end of input or a read error); cleared
  // by a seek. Empty queues mean the end of playback only once this is set,
  // not while the read thread is still filling them after an open or a seek.
  std::atomic<bool> InputEnded{false};  // read thread
  bool EndLogged = false;
  int LastPaused = 0;
  // RequestSeek (any thread) writes SeekTarget, SeekPrecise and SeekSerial,
  // then raises SeekRequest, all under ControlMutex; a request not yet carried
  // out is replaced. The read thread takes the three under ControlMutex and
  // clears SeekRequest after the seek only if no newer request came meanwhile.
  std::atomic<int> SeekRequest{0};
  std::atomic<std::uint32_t> SeekSerial{0};
  std::atomic<bool> SeekPrecise{true};
  std::atomic<std::int64_t> SeekTarget{0};  // µs, in the file's own time line
  // Counts the seeks carried out (read thread, before the flush markers go
  // in): what the decoders and the presenter tell positions apart by.
  std::atomic<int> FlushSerial{0};
  // Seconds on the stream time line that the decoders drop up to after the
  // seek just carried out (precise seeks), else -infinity. Written before the
  // flush markers go out; each decoder reads it when it takes its marker.
  std::atomic<double> DropBefore{kNoDropBefore};
  // Serialises the read thread's routing and Put with a stream switch, so no
  // packet goes into a queue between its Destroy and Init.
  std::mutex SwitchMutex;
};

// Audio output: SDL's audio callback (audio_output.cpp) decodes on demand.
// Stream components open and close it while the device is closed.
struct TAudioOutput {
  PacketQueue Queue;
  std::atomic<int> StreamIndex{-1};          // stream components
  std::atomic<AVStream*> Stream{nullptr};    // stream components
  std::atomic<std::int64_t> Duration{-1};    // µs, -1 none (stream components)
  AVCodecContextPtr Codec;
  SDL_AudioDeviceID Device = 0;
  // Stands in for the device when none could be opened (Device 0).
  std::unique_ptr<TSilentOutput> Silent;
  // Playing without sound on the silent output; read by the host any time.
  std::atomic<bool> WithoutSound{false};
  // What the device was opened with; read by the clocks and the waveform
  // display on other threads while a switch may reopen the device.
  std::atomic<int> Channels{0};
  std::atomic<int> SampleRate{0};
  std::atomic<double> Clock{0};  // seconds, end of the audio decoded so far (callback)
  // The sound heard now is HeardOffset + the wall clock (seconds), up to
  // HeardLimit (the end of what the device was given): set by each callback
  // that played sound, NaN before the first. DeviceLatency: seconds the
  // device holds ahead of a callback's buffer (set at open).
  std::atomic<double> HeardOffset{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> HeardLimit{0};
  std::atomic<double> DeviceLatency{0};
  // TDemuxer::FlushSerial at the last flush marker the callback took, and at
  // the callback that last anchored the heard clock: when they differ from a
  // picture's, the sound of its position is not heard yet. -1: no sound
  // heard since the open, so the first picture waits for the first sound as
  // a seek's first picture waits for the sound of its position.
  int Serial = 0;
  std::atomic<int> HeardSerial{-1};
  // The start: the sound waits for the first picture (callback only).
  bool SoundStarted = false;
  std::int64_t SoundReadyAt = 0;  // µs: the first callback that had sound to give
  // After a seek: the serial whose sound may be given, and since when the
  // sound of a newer one waits for its picture (µs, 0: not waiting).
  int ReleasedSerial = 0;
  std::int64_t HeldSince = 0;
  AVMemoryPtr<std::uint8_t> DecodeBuffer;   // kAudioBufferSize bytes, aligned
  AVMemoryPtr<std::uint8_t> ConvertBuffer;  // kAudioBufferSize bytes, aligned
  std::uint8_t* OutputBuffer = nullptr;
  std::atomic<int> OutputSize{0};   // bytes valid in OutputBuffer (callback)
  std::atomic<int> OutputIndex{0};  // bytes already given to the device (callback)
  // Wall time (µs) of the last device callback; read by the waveform.
  std::atomic<std::int64_t> CallbackTime{0};
  TPacketRef Packet;
  AVFramePtr Frame;
  bool PacketPending = false;  // Packet not yet fully sent to the decoder
  bool OutputSilent = false;   // OutputBuffer holds silence, not sound (callback)
  int SourceFormat = AV_SAMPLE_FMT_S16;
  SwrContextPtr Converter;
  // What Converter was made for besides SourceFormat.
  TChannelLayout SourceLayout;
  int SourceRate = 0;
  // Samples of Frame already given out: a frame too big for the convert
  // buffer is converted in parts.
  int FrameOffset = 0;
  // After a precise seek: samples before this time (seconds) are not played.
  double DropBefore = kNoDropBefore;
  // The waveform ring: the callback writes, the display reads without a lock.
  std::atomic<int> ShowWaveform{0};  // read thread, at open
  std::array<std::atomic<std::int16_t>, kWaveSampleCount> WaveSamples{};
  std::atomic<int> WaveIndex{0};
};

// Video decoder: its thread (video_decoder.cpp) fills the picture slot; the
// presenter empties it.
struct TVideoDecoder {
  TVideoDecoder();
  ~TVideoDecoder();  // where the hook converter is a complete type
  TEngineThread Thread;
  PacketQueue Queue;
  std::atomic<int> StreamIndex{-1};        // stream components
  std::atomic<AVStream*> Stream{nullptr};  // stream components
  // The decoder's frame size at open (stream components): what a snapshot
  // shows before the first picture, without touching the decoder, which a
  // close may be freeing meanwhile.
  std::atomic<int> FrameWidth{0};
  std::atomic<int> FrameHeight{0};
  AVCodecContextPtr Codec;
  double Clock = 0;      // predicted pts of the next picture
  bool Flushed = false;  // a flush since the last queued picture
  double LastQueuedPts = 0;  // seconds: the last picture queued (decoder thread)
  // After a precise seek: pictures that end before this time (seconds) are
  // decoded but not converted, hooked or queued (decoder thread).
  double DropBefore = kNoDropBefore;
  // TDemuxer::FlushSerial at the last flush marker the decoder took.
  int Serial = 0;
  // A seek has flushed the queue and its first picture is not on screen yet:
  // no position is reported meanwhile, as it would run on from the picture
  // before the seek. Read thread sets; the presenter (or the decoder at the
  // end of the stream) clears.
  std::atomic<bool> SeekPending{false};
  // The serial of the last picture queued (-1: none since the open): the
  // sound of a position waits for its first picture (decoder sets, the
  // audio callback reads).
  std::atomic<int> QueuedSerial{-1};
  SwsContextPtr Scaler;  // frame format -> YUV 4:2:0
  // The frame hook's converter, made on first use.
  std::unique_ptr<BitmapConverter> HookConverter;
  // The picture queue shared with the presenter.
  std::array<PictureSlot, kPictureQueueSize> Pictures{};
  std::atomic<int> PictureCount{0};  // written under PictureMutex
  // The decoder holds the next picture, converted, waiting for the slot: a
  // late queued picture may be skipped without the screen going stale.
  std::atomic<bool> NextReady{false};
  int PictureReadIndex = 0;          // presenter
  int PictureWriteIndex = 0;         // decoder
  std::mutex PictureMutex;
  std::condition_variable PictureCond;
};

// Subtitle decoder: its thread (subtitles.cpp) fills the ring of four; the
// presenter expires and blends.
struct TSubtitleDecoder {
  TEngineThread Thread;
  PacketQueue Queue;
  std::atomic<int> StreamIndex{-1};        // stream components
  std::atomic<AVStream*> Stream{nullptr};  // stream components
  AVCodecContextPtr Codec;
  std::array<SubtitleSlot, kSubPictureQueueSize> Slots{};
  // A text stream's events go to the libass track, not into the ring.
  std::atomic<bool> TextStream{false};  // stream components
  TTextSubtitles Text;
  // The subtitle files beside the input (external_subtitles.h), read by the
  // read thread before the streams open; later ones are added under
  // SwitchMutex (AddExternalSubtitle). The k-th has the stream index
  // ExternalBase + k; one of them is open when ExternalOpen is set.
  std::vector<TExternalSubtitle> External;
  int ExternalBase = 0;
  std::atomic<bool> ExternalOpen{false};  // stream components
  // Milliseconds every subtitle is shown later (negative: earlier); the
  // host changes it while playing, the play thread reads it.
  std::atomic<int> DelayMs{0};
  std::atomic<int> Count{0};  // written under Mutex
  int ReadIndex = 0;          // presenter
  int WriteIndex = 0;         // decoder
  // The oldest DropCount queued subtitles belong to a closed stream or to
  // the position before a seek: not drawn, emptied by the presenter.
  int DropCount = 0;  // guarded by Mutex
  std::mutex Mutex;
  std::condition_variable Cond;
};

// Presenter: the play thread (play_loop.cpp, video_refresh.cpp,
// video_display.cpp, position.cpp). Times and shows pictures, draws the
// waveform, reports positions.
struct TPresenter {
  TPlayEvents Events;  // what other threads ask of it
  std::optional<TPlayClock::time_point> NextRefresh;
  // Since when the queued picture waits for the sound of its position.
  std::optional<TPlayClock::time_point> WaitingForSound;
  // The window, renderer and texture; null until the first drawing needs them.
  std::unique_ptr<TVideoSurface> Surface;
  // They are made for the first picture (or could not be): the first sound
  // waits for this, since making them takes 35 ms at 4K, during which the
  // sound would run ahead of the first picture. Read by the audio callback.
  std::atomic<bool> SurfaceReady{false};
  int Width = 0;  // the surface size
  int Height = 0;
  // Seconds of wall time: when the next picture is due. TogglePause moves it
  // on the caller's thread.
  std::atomic<double> FrameTimer{0};
  double FrameLastPts = 0;
  double FrameLastDelay = 0;
  std::atomic<double> CurrentPts{0};               // seconds, the picture on screen
  std::atomic<std::int64_t> CurrentPtsTime{0};     // µs wall time it was set (TogglePause too)
  int LastWaveStart = 0;
  bool PictureOnScreen = false;          // a picture has been shown since the open
  std::int64_t LastPosition = kNoValue;  // the last position reported
  // The next position may lie behind the last one: the first picture of a
  // seek (or of all) is on screen and has not been reported yet.
  bool PositionMayGoBack = true;
  bool EndReported = false;              // psEnd went out for this end
};

struct PlaybackState {
  PlaybackState();
  ~PlaybackState();
  PlaybackState(const PlaybackState&) = delete;
  PlaybackState& operator=(const PlaybackState&) = delete;

  // ---- The host and its wishes (set before any thread starts, then fixed)
  IPlaybackHost* Host = nullptr;
  TPlaybackOptions Options;
  // The marker packet queued after a seek; its data points at "FLUSH".
  AVPacket FlushPacket{};

  // ---- Control: a condition every engine thread sleeps on while it waits
  // for a change of the control words below (pause, seek, switch, abort) or
  // for room in the packet queues. Whoever changes one calls NotifyControl.
  std::mutex ControlMutex;
  std::condition_variable ControlCond;
  void NotifyControl();
  // Sleeps until Ready holds (checked under ControlMutex).
  template <typename Pred>
  void WaitControl(Pred ready) {
    std::unique_lock lock(ControlMutex);
    ControlCond.wait(lock, ready);
  }
  std::atomic<int> AbortRequest{0};  // ClosePlayback sets it once
  std::atomic<int> Paused{0};        // TogglePause
  std::atomic<int> SyncType{0};      // at open

  // ---- The file's time line (µs), written by the read thread before any
  // decoder starts, then fixed.
  std::int64_t StartTime = 0;
  std::int64_t Duration = 0;

  // ---- The stages
  TDemuxer Demux;
  TAudioOutput Audio;
  TVideoDecoder Video;
  TSubtitleDecoder Subtitles;
  TPresenter Presenter;

  // ---- Statistics (each counter names its writer)
  PlaybackCounters Stats;
};

}  // namespace kst
