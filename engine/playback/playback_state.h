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
#include <memory>
#include <mutex>
#include <optional>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/playback/packet_queue.h"
#include "engine/playback/play_events.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/video_surface.h"
#include "engine/util/av_owners.h"

namespace kst {

struct BitmapConverter;

inline constexpr int kAudioBufferSize = 288000;  // decode and convert buffers, bytes
inline constexpr int kWaveSampleCount = 131072;  // waveform ring, samples
inline constexpr int kPictureQueueSize = 1;
inline constexpr int kSubPictureQueueSize = 4;
inline constexpr int kFileNameSize = 1024;

// The "overlay": a CPU-side YV12 picture (planes Y, V, U). The video decoder
// writes its own back overlay and publishes it by swapping it into the
// picture slot under PictureMutex; the play thread uploads the slot's overlay
// to a streaming texture under that mutex.
struct TOverlay {
  int Width = 0;
  int Height = 0;
  std::uint8_t* Pixels[3] = {};  // Y, V, U
  int Pitches[3] = {};
  AVMemoryPtr<std::uint8_t> Buffer;
  // Set when the pixels changed since the last upload.
  bool Changed = false;
};

// Allocates a YV12 overlay of the given size; null when memory runs out.
std::unique_ptr<TOverlay> CreateOverlay(int width, int height);

// The overlay's planes in the library's planar YUV 4:2:0 order (Y, U, V).
struct TPictureView {
  std::uint8_t* Data[4] = {};
  int Linesize[4] = {};
};
TPictureView OverlayAsPicture(TOverlay& overlay);

struct PictureSlot {
  double Pts = 0;  // seconds; under PictureMutex
  // The picture on screen (or about to be): PictureMutex guards the pointer
  // and its pixels.
  std::unique_ptr<TOverlay> Overlay;
  // The video decoder's own: the next picture is written here, then swapped in.
  std::unique_ptr<TOverlay> Back;
  // The first picture the decoder queued after a flush (a seek): its pts
  // step from the picture shown before is the seek's jump, not a frame's
  // duration. Published with the picture by PictureCount.
  bool AfterFlush = false;
};

struct SubtitleSlot {
  double Pts = 0;  // seconds; 0 when the packet had no time stamp
  AVSubtitle Subtitle{};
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

  // ---- The play thread's wake-ups and its next refresh (play thread)
  TPlayEvents Events;
  std::optional<TPlayClock::time_point> NextRefresh;

  // ---- Opening and control words
  // OpenStatus: 0 opening, 1 running, -1 failed (read thread cleaning up),
  // -2 failed and the read thread is done with the state. Read thread writes.
  std::atomic<int> OpenStatus{0};
  // Written by the component after opening (µs).
  std::int64_t StartTime = 0;
  std::int64_t Duration = 0;
  std::atomic<std::int64_t> AudioDuration{-1};  // µs, -1 none (stream components)
  std::atomic<bool> IsImageSequence{false};      // read thread
  std::atomic<bool> IsCaptureDevice{false};      // read thread
  // The last read found nothing more (end of input or a read error); cleared
  // by a seek. Empty queues mean the end of playback only once this is set,
  // not while the read thread is still filling them after an open or a seek.
  std::atomic<bool> InputEnded{false};  // read thread
  bool EndLogged = false;                        // read thread only
  SDL_Thread* ReadThread = nullptr;
  SDL_Thread* VideoThread = nullptr;
  std::atomic<int> AbortRequest{0};  // ClosePlayback sets it once
  std::atomic<int> Paused{0};        // TogglePause
  int LastPaused = 0;                // read thread only
  // RequestSeek writes SeekTarget and SeekFlags, then SeekRequest (release);
  // the read thread reads SeekRequest (acquire), then the target, then clears it.
  std::atomic<int> SeekRequest{0};
  std::atomic<int> SeekFlags{0};
  std::atomic<std::int64_t> SeekTarget{0};  // µs, in the file's own time line
  AVFormatContext* FormatContext = nullptr;  // read thread opens and closes it
  // Serialises the read thread's routing and Put with SwitchStream, so no
  // packet goes into a queue between its Destroy and Init.
  std::mutex SwitchMutex;
  std::atomic<int> SyncType{0};

  // ---- Audio (stream components open/close; the audio callback owns the rest)
  std::atomic<int> AudioStreamIndex{-1};
  std::atomic<double> AudioClock{0};  // seconds, end of the audio decoded so far
  std::atomic<AVStream*> AudioStream{nullptr};
  AVCodecContextPtr AudioCodec;
  SDL_AudioDeviceID AudioDevice = 0;
  // What the device was opened with; read by the clocks and the waveform
  // display on other threads while a switch may reopen the device.
  std::atomic<int> AudioChannels{0};
  std::atomic<int> AudioSampleRate{0};
  PacketQueue AudioQueue;
  AVMemoryPtr<std::uint8_t> DecodeBuffer;   // kAudioBufferSize bytes, aligned
  AVMemoryPtr<std::uint8_t> ConvertBuffer;  // kAudioBufferSize bytes, aligned
  std::uint8_t* OutputBuffer = nullptr;
  std::atomic<int> OutputSize{0};   // bytes valid in OutputBuffer
  std::atomic<int> OutputIndex{0};  // bytes already given to the device
  // Wall time (µs) of the last device callback; read by the waveform.
  std::atomic<std::int64_t> AudioCallbackTime{0};
  AVPacket AudioPacket{};
  AVFramePtr AudioFrame;
  bool AudioPacketPending = false;  // AudioPacket not yet fully sent to the decoder
  int AudioSourceFormat = AV_SAMPLE_FMT_S16;
  SwrContextPtr SampleConverter;
  // What SampleConverter was made for besides AudioSourceFormat.
  AVChannelLayout AudioSourceLayout{};
  int AudioSourceRate = 0;
  // Samples of AudioFrame already given out: a frame too big for the
  // convert buffer is converted in parts.
  int AudioFrameOffset = 0;

  // ---- Waveform (audio callback writes, display reads without a lock)
  std::atomic<int> ShowWaveform{0};  // read thread
  std::array<std::atomic<std::int16_t>, kWaveSampleCount> WaveSamples{};
  std::atomic<int> WaveIndex{0};
  int LastWaveStart = 0;  // play thread

  // ---- Subtitles (stream components; the subtitle decoder fills the ring,
  // the play thread empties it)
  SDL_Thread* SubtitleThread = nullptr;
  std::atomic<int> SubtitleStreamIndex{-1};
  int SubtitleStreamChanged = 0;  // guarded by SubPictureMutex
  std::atomic<AVStream*> SubtitleStream{nullptr};
  AVCodecContextPtr SubtitleCodec;
  PacketQueue SubtitleQueue;
  std::array<SubtitleSlot, kSubPictureQueueSize> SubPictures{};
  std::atomic<int> SubPictureCount{0};  // written under SubPictureMutex
  int SubPictureReadIndex = 0;          // play thread
  int SubPictureWriteIndex = 0;         // subtitle decoder
  std::mutex SubPictureMutex;
  std::condition_variable SubPictureCond;

  // ---- Video timing (play thread; TogglePause moves FrameTimer on the caller)
  std::atomic<double> FrameTimer{0};  // seconds of wall time: when the next picture is due
  double FrameLastPts = 0;
  double FrameLastDelay = 0;
  double VideoClock = 0;  // video decoder: predicted pts of the next picture

  // ---- Video (stream components open/close; decoder thread fills the slot,
  // play thread allocates overlays and shows them)
  std::atomic<int> VideoStreamIndex{-1};
  std::atomic<AVStream*> VideoStream{nullptr};
  AVCodecContextPtr VideoCodec;
  PacketQueue VideoQueue;
  std::atomic<double> VideoCurrentPts{0};              // seconds, picture on screen
  std::atomic<std::int64_t> VideoCurrentPtsTime{0};    // µs wall time it was set
  std::array<PictureSlot, kPictureQueueSize> Pictures{};
  std::atomic<int> PictureCount{0};  // written under PictureMutex
  int PictureReadIndex = 0;          // play thread
  int PictureWriteIndex = 0;         // video decoder
  bool VideoFlushed = false;         // video decoder: a flush since the last queued picture
  SwsContextPtr OverlayScaler;       // video decoder: frame format -> YUV 4:2:0
  // The frame hook's converter, made by the video decoder on first use.
  std::unique_ptr<BitmapConverter> HookConverter;
  std::mutex PictureMutex;
  std::condition_variable PictureCond;

  // ---- Display (play thread)
  char FileName[kFileNameSize] = {};
  // The window, renderer and texture the play thread draws with; null
  // until the first picture or redraw needs them.
  std::unique_ptr<TVideoSurface> Surface;
  std::int64_t LastPosition = kNoValue;  // the last position reported
  int Width = 0;
  int Height = 0;
  int XLeft = 0;
  int YTop = 0;

  // ---- Statistics (each counter names its writer)
  PlaybackCounters Stats;
};

}  // namespace kst
