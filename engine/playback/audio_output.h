// TAudioOutput: the sound of one open file. The device's callback (or, without
// a device, the silent output's thread) asks it for each device buffer
// through TAudioDevice; it decodes packets from its queue on demand,
// converts them to interleaved signed 16-bit at the device's rate, stretches
// them in time at a playback speed other than 1 (TTempoFilter, which it
// owns), mixes them in at the host's volume, feeds the waveform ring and
// anchors the heard clock.
//
// The device (audio_device.h) is shared: the output that opened it plays
// through it; the next file's output, opened with its device deferred, may
// be armed to follow on it once this one's sound has ended, and then plays
// through it itself (the hand-over happens inside one callback, so the two
// sounds meet with no gap).
//
// Threads: Open and Close run on the thread that opens and closes streams
// (the read thread, or a switch's caller) while no callback runs for it;
// the callback's fields are its own otherwise. A device removed while it
// plays is handled on the thread that pushes SDL's event (DeviceRemoved).
// Everything others read goes through the clock, the waveform and the few
// words below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/playback/audio_device.h"
#include "engine/playback/control.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/packet_queue.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/tempo_filter.h"
#include "engine/playback/waveform.h"
#include "engine/util/av_owners.h"
#include "engine/util/media_helpers.h"

namespace kst {

inline constexpr int kAudioBufferSize = 288000;  // decode and convert buffers, bytes

class TAudioOutput : public IAudioSource {
 public:
  TAudioOutput(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control, TMasterClock& clock,
               PlaybackCounters& stats);
  // Stops whatever still pulls (a failed open, a test).
  ~TAudioOutput();
  TAudioOutput(const TAudioOutput&) = delete;
  TAudioOutput& operator=(const TAudioOutput&) = delete;

  // The decode and convert buffers; false when memory runs out.
  bool AllocateBuffers();
  TPacketQueue& Queue() { return queue_; }
  TWaveform& Waveform() { return waveform_; }

  // Takes the stream's opened decoder, opens the device (or, where the
  // options allow, the silent output) for Channels channels and starts it
  // pulling. False with the reason logged (and kept as the host's last error
  // when SetLastError); the stream is closed again then. With the device
  // deferred the stream opens in the device's format without one: it waits
  // to be armed as a follower or for OpenDeferredDevice.
  bool Open(AVStream& stream, AVCodecContextPtr codec, int channels, bool setLastError);
  // Stops the device (a running callback finishes first) and releases the stream.
  void Close();
  AVStream* Stream() const { return stream_.load(); }
  // The stream's own duration (µs; -1 unknown): a sound shorter than the
  // container ends at the container's end.
  std::int64_t DurationUs() const { return durationUs_.load(); }
  // Playing without sound on the silent output; read by the host any time.
  bool WithoutSound() const { return withoutSound_.load(); }

  // ---- The hand-over to the next file (the host's thread)
  // Before the engine starts: the audio stream opens without a device.
  void DeferDevice() { deferDevice_.store(true); }
  // Arms Next (opened with its device deferred, not playing yet) to play on
  // through this output's device once this one's sound has ended; OnHandedOver
  // runs on the callback's thread when it does. False (nothing armed) when
  // the formats differ, when either stream is not open, or when this one
  // does not play through a device now.
  bool ArmFollower(TAudioOutput& next, std::function<void()> onHandedOver);
  // A follower is armed and this one's sound still plays.
  bool FollowerArmed() const;
  // The device plays this output (false for a follower not handed over yet).
  bool PlaysDevice() const;
  // At the switch: the device is no longer deferred. An output that no
  // hand-over reached lets go of the device it was armed on and opens and
  // starts one of its own (false, logged, when none can be).
  bool OpenDeferredDevice();

  // SDL's audio callback: fills Length bytes of Buffer. Self: the output,
  // which a test drives by hand (through its device, when it has one).
  static void Callback(void* self, Uint8* buffer, int length);
  // Bytes now in the output buffer (> 0), or -1 when no data can be given.
  int DecodeFrame();
  // The same at the clock's speed: the decoded sound stretched in time, or
  // as it is at speed 1.
  int NextOutput();

 private:
  bool OpenDevice(int sampleRate, int channels, bool setLastError);
  bool StartPulling();
  // The device was removed (its removal watch, under the device's output
  // lock): Playing is the output it played, else its follower.
  void DeviceRemoved(bool silentStarted, bool playing) override;
  // The sound has ended for good: no more will come until a seek.
  bool SoundEnded() const;
  std::shared_ptr<TAudioDevice> Device() const;
  // One device buffer, Offset bytes into it (the part after a sound that
  // ended, when this output follows it).
  void Fill(Uint8* buffer, int length, int offset) override;
  void ResetPacket();
  void DropStaleSound();
  void ReleaseConverter();
  void SetOutput(int size, int index);
  bool PlayableAsIs(const AVFrame& frame) const;
  bool PrepareConverter(AVFrame& frame);
  int ConvertNextPart();
  bool TrimToSeekTarget(const AVFrame& frame);
  int TakeFrame();
  void AdvanceClock(int bytes);
  void SetStretched(bool stretched);
  void StretchFailed();

  IPlaybackHost& host_;
  const TPlaybackOptions& options_;
  TControl& control_;
  TMasterClock& clock_;
  PlaybackCounters& stats_;
  TPacketQueue queue_;
  TWaveform waveform_;
  std::atomic<AVStream*> stream_{nullptr};
  std::atomic<std::int64_t> durationUs_{-1};
  AVCodecContextPtr codec_;
  // The device it plays through (or, armed, will); null without a stream.
  mutable std::mutex deviceMutex_;
  std::shared_ptr<TAudioDevice> device_;  // guarded by deviceMutex_
  // Until the switch: a stream opened later (a switch) opens its device at once.
  std::atomic<bool> deferDevice_{false};
  std::atomic<bool> withoutSound_{false};
  int channels_ = 0;  // the device's format
  int sampleRate_ = 0;
  // The callback's own from here on.
  AVMemoryPtr<std::uint8_t> decodeBuffer_;   // kAudioBufferSize bytes, aligned
  AVMemoryPtr<std::uint8_t> convertBuffer_;  // kAudioBufferSize bytes, aligned
  std::uint8_t* outputBuffer_ = nullptr;
  int outputSize_ = 0;   // bytes valid in outputBuffer_
  int outputIndex_ = 0;  // bytes already given to the device
  bool outputSilent_ = false;  // outputBuffer_ holds silence, not sound
  TPacketRef packet_;
  AVFramePtr frame_;
  bool packetPending_ = false;  // packet_ not yet fully sent to the decoder
  int sourceFormat_ = AV_SAMPLE_FMT_S16;
  SwrContextPtr converter_;
  // What converter_ was made for besides sourceFormat_.
  TChannelLayout sourceLayout_;
  int sourceRate_ = 0;
  // Samples of frame_ already given out: a frame too big for the convert
  // buffer is converted in parts.
  int frameOffset_ = 0;
  // After a precise seek: samples before this time (seconds) are not played.
  double dropBefore_ = kNoDropBefore;
  // The seek (position) of the last flush mark taken.
  int serial_ = 0;
  // The time stretch at a speed other than 1, and what it gives out.
  TTempoFilter tempo_;
  AVMemoryPtr<std::uint8_t> tempoBuffer_;  // kTempoBufferSize bytes
  bool tempoFailed_ = false;  // the stretch failed once: the sound plays at speed 1
  bool outputStretched_ = false;  // outputBuffer_ holds the stretch's sound
  double outputRate_ = 1;         // stream seconds per second of outputBuffer_'s sound
  double stretchedEnd_ = 0;       // stream time at its end, when stretched
};

}  // namespace kst
