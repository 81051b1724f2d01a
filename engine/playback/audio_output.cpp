#include "engine/playback/audio_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/binding/swresample_stubs.h"

namespace kst {

namespace {

constexpr int kSilenceBytes = 1024;        // played per attempt while nothing can be decoded
constexpr int kMaxConvertChannels = 64;
constexpr int kTempoBufferSize = 32768;    // stretched sound given out at a time, bytes

const char* SampleFormatName(int format) {
  const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

}  // namespace

TAudioOutput::TAudioOutput(IPlaybackHost& host, const TPlaybackOptions& options, TControl& control,
                           TMasterClock& clock, PlaybackCounters& stats)
    : host_(host),
      options_(options),
      control_(control),
      clock_(clock),
      stats_(stats),
      // Only the engine's own threads wait for room: no main-thread wake-up.
      queue_(kMaxAudioQueueBytes, [&control] { control.NotifyEngine(); }) {}

TAudioOutput::~TAudioOutput() {
  // A callback waiting for a packet must return before the device lets go.
  queue_.Abort();
  if (std::shared_ptr<TAudioDevice> device = Device()) device->LetGo(*this);
}

bool TAudioOutput::AllocateBuffers() {
  if (!decodeBuffer_) decodeBuffer_.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  if (!convertBuffer_) convertBuffer_.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  if (!tempoBuffer_) tempoBuffer_.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kTempoBufferSize)));
  return decodeBuffer_ && convertBuffer_ && tempoBuffer_;
}

// ---- Opening and closing

std::shared_ptr<TAudioDevice> TAudioOutput::Device() const {
  std::lock_guard lock(deviceMutex_);
  return device_;
}

// Without a device (none, a busy one, an audio driver that does not start)
// the silent output takes its place when the host allows it: one line says so.
bool TAudioOutput::OpenDevice(int sampleRate, int channels, bool setLastError) {
  std::string error;
  std::shared_ptr<TAudioDevice> device =
      TAudioDevice::Open(sampleRate, channels, options_.SilentWithoutDevice, error);
  withoutSound_.store(false);
  if (!device) {
    host_.Log(ltError, "SDL_OpenAudio() failed: " + error, setLastError);
    return false;
  }
  sampleRate_ = device->SampleRate();
  channels_ = device->Channels();
  clock_.SetAudioFormat(sampleRate_, channels_);
  clock_.DeviceOpened(device->Latency());
  if (device->Silent()) host_.Log(ltInfo, "No audio device (" + error + "): playing without sound.", false);
  std::lock_guard lock(deviceMutex_);
  device_ = std::move(device);
  return true;
}

// The device starts pulling; without one the silent output starts instead,
// at the pace of the device's buffers.
bool TAudioOutput::StartPulling() {
  std::shared_ptr<TAudioDevice> device = Device();
  if (!device || !device->Start(*this)) return false;
  withoutSound_.store(device->Silent());
  return true;
}

// Told by the device's removal watch: from here on the device's calls give
// silence and the silent output plays this output (or will, once handed over).
void TAudioOutput::DeviceRemoved(bool silentStarted, bool playing) {
  clock_.DeviceOpened(0.0);
  withoutSound_.store(silentStarted);
  if (!playing) return;
  if (!silentStarted) {
    host_.Log(ltError, "SDL_CreateThread() failed: the sound has stopped.", false);
    return;
  }
  host_.Log(ltInfo, "No audio device (it was removed): playing without sound.", false);
}

bool TAudioOutput::Open(AVStream& stream, AVCodecContextPtr codec, int channels, bool setLastError) {
  if (!frame_) frame_.reset(ff::av_frame_alloc());
  if (!AllocateBuffers() || !frame_) {
    host_.Log(ltError, "av_mallocz() failed.", setLastError);
    return false;
  }
  const bool deferred = deferDevice_.load();
  if (deferred) {
    // The format a device would get; the host arms this output on the
    // running one, or opens one at the switch.
    sampleRate_ = codec->sample_rate;
    channels_ = channels;
    clock_.SetAudioFormat(sampleRate_, channels_);
  } else if (!OpenDevice(codec->sample_rate, channels, setLastError)) {
    return false;
  }
  tempo_.SetFormat(sampleRate_, channels_);
  tempoFailed_ = false;
  SetStretched(false);
  sourceFormat_ = AV_SAMPLE_FMT_S16;
  stream.discard = AVDISCARD_DEFAULT;
  codec_ = std::move(codec);
  durationUs_.store(stream.duration == AV_NOPTS_VALUE
                        ? -1
                        : ff::av_rescale_q(stream.duration, stream.time_base, AVRational{1, AV_TIME_BASE}));
  SetOutput(0, 0);
  serial_ = control_.PositionSerial();
  clock_.AudioOpened(serial_);
  ResetPacket();
  ReleaseConverter();
  queue_.Init();
  stream_.store(&stream);
  clock_.SetAudio(true, durationUs_.load());
  if (!deferred && !StartPulling()) {
    host_.Log(ltError, "SDL_CreateThread() failed.", setLastError);
    Close();
    return false;
  }
  return true;
}

void TAudioOutput::Close() {
  AVStream* stream = stream_.load();
  if (!stream) return;
  queue_.Abort();
  // Returns once a running callback has finished; none comes here afterwards.
  // The device closes with its last owner: a follower handed the device
  // keeps it.
  std::shared_ptr<TAudioDevice> device;
  {
    std::lock_guard lock(deviceMutex_);
    device.swap(device_);
  }
  if (device) device->LetGo(*this);
  device.reset();
  withoutSound_.store(false);
  queue_.Release();
  ReleaseConverter();
  ResetPacket();
  if (frame_) ff::av_frame_unref(frame_.get());
  SetOutput(0, 0);
  tempo_.Reset();
  SetStretched(false);
  serial_ = control_.PositionSerial();
  stream->discard = AVDISCARD_ALL;
  codec_.reset();
  clock_.SetAudio(false);
  stream_.store(nullptr);
  durationUs_.store(-1);
}

// ---- The hand-over to the next file

bool TAudioOutput::ArmFollower(TAudioOutput& next, std::function<void()> onHandedOver) {
  if (&next == this || !stream_.load() || !next.stream_.load() || !next.deferDevice_.load()) return false;
  std::shared_ptr<TAudioDevice> device = Device();
  if (!device || next.Device()) return false;
  // The follower's sound goes into the same buffers as it is: same rate,
  // same channels.
  if (next.clock_.SampleRate() != device->SampleRate() || next.clock_.Channels() != device->Channels()) return false;
  next.clock_.DeviceOpened(device->Latency());
  next.withoutSound_.store(device->Silent());
  {
    std::lock_guard lock(next.deviceMutex_);
    next.device_ = device;
  }
  if (device->Arm(*this, next, std::move(onHandedOver))) return true;
  std::lock_guard lock(next.deviceMutex_);
  next.device_.reset();
  return false;
}

bool TAudioOutput::FollowerArmed() const {
  const std::shared_ptr<TAudioDevice> device = Device();
  return device && device->Plays(*this) && device->Armed();
}

bool TAudioOutput::PlaysDevice() const {
  const std::shared_ptr<TAudioDevice> device = Device();
  return device && device->Plays(*this);
}

bool TAudioOutput::OpenDeferredDevice() {
  deferDevice_.store(false);
  if (!stream_.load()) return true;  // no sound to play
  if (PlaysDevice()) return true;    // handed over
  std::shared_ptr<TAudioDevice> armed;
  {
    std::lock_guard lock(deviceMutex_);
    armed.swap(device_);
  }
  if (armed) armed->LetGo(*this);
  armed.reset();
  const AVCodecContext* ctx = codec_.get();
  if (!ctx || !OpenDevice(ctx->sample_rate, channels_, false)) return false;
  if (StartPulling()) return true;
  host_.Log(ltError, "SDL_CreateThread() failed: the sound has stopped.", false);
  return false;
}

void TAudioOutput::ResetPacket() {
  packet_.Reset();
  packetPending_ = false;
}

// The newer seek's mark is next in the queue (or about to be put there):
// what the output buffer and the decoder hold of the older one goes.
void TAudioOutput::DropStaleSound() {
  SetOutput(0, 0);
  ResetPacket();
  if (codec_) ff::avcodec_flush_buffers(codec_.get());
  if (frame_) ff::av_frame_unref(frame_.get());
  frameOffset_ = 0;
  tempo_.Reset();
}

void TAudioOutput::ReleaseConverter() {
  converter_.reset();
  sourceLayout_.Reset();
  frameOffset_ = 0;
}

void TAudioOutput::SetOutput(int size, int index) {
  outputSize_ = size;
  outputIndex_ = index;
  clock_.SetPendingBytes(size - index);
}

// ---- Decoding

// True when the frame already is what the device plays.
bool TAudioOutput::PlayableAsIs(const AVFrame& frame) const {
  return frame.format == AV_SAMPLE_FMT_S16 && frame.ch_layout.nb_channels == channels_ &&
         frame.sample_rate == sampleRate_;
}

// Makes the converter fit the frame's source; false when it cannot be made.
bool TAudioOutput::PrepareConverter(AVFrame& frame) {
  if (converter_ && frame.format == sourceFormat_ && frame.sample_rate == sourceRate_ &&
      ff::av_channel_layout_compare(&frame.ch_layout, sourceLayout_.Get()) == 0)
    return true;
  converter_.reset();
  sourceLayout_.Reset();
  AVChannelLayout outLayout{};
  ff::av_channel_layout_default(&outLayout, channels_);
  SwrContext* swr = nullptr;
  const bool made = frame.ch_layout.nb_channels > 0 && frame.ch_layout.nb_channels <= kMaxConvertChannels &&
                    ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, sampleRate_, &frame.ch_layout,
                                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                            nullptr) >= 0 &&
                    ff::swr_init(swr) >= 0;
  SwrContextPtr converter(swr);
  ff::av_channel_layout_uninit(&outLayout);
  if (!made || ff::av_channel_layout_copy(sourceLayout_.Get(), &frame.ch_layout) < 0) {
    host_.Log(ltError,
              std::string("Cannot convert ") + SampleFormatName(frame.format) + " sample format to " +
                  SampleFormatName(AV_SAMPLE_FMT_S16) + " sample format",
              false);
    return false;
  }
  converter_ = std::move(converter);
  sourceFormat_ = frame.format;
  sourceRate_ = frame.sample_rate;
  return true;
}

// Converts the next part of the frame into the convert buffer: as many
// samples as fit. Bytes produced (0 when the converter holds them back), or -1.
int TAudioOutput::ConvertNextPart() {
  AVFrame& frame = *frame_;
  const int remaining = frame.nb_samples - frameOffset_;
  if (remaining <= 0) return 0;
  const int outBytesPerSample = 2 * channels_;
  const int room = kAudioBufferSize / outBytesPerSample;
  int count = remaining;
  while (count > 1 && ff::swr_get_out_samples(converter_.get(), count) > room) count /= 2;

  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int planes = ff::av_sample_fmt_is_planar(format) ? frame.ch_layout.nb_channels : 1;
  const int stride = ff::av_get_bytes_per_sample(format) * (planes == 1 ? frame.ch_layout.nb_channels : 1);
  std::array<const std::uint8_t*, kMaxConvertChannels> in{};
  for (int p = 0; p < planes; ++p) in[p] = frame.extended_data[p] + static_cast<std::ptrdiff_t>(frameOffset_) * stride;
  std::uint8_t* out[1] = {convertBuffer_.get()};
  const int got = ff::swr_convert(converter_.get(), out, room, in.data(), count);
  if (got < 0) {
    frameOffset_ = frame.nb_samples;  // the rest is dropped
    host_.Log(ltError, "av_audio_convert() failed", false);
    return -1;
  }
  frameOffset_ += count;
  outputBuffer_ = convertBuffer_.get();
  return got * outBytesPerSample;
}

// After a precise seek: skips the samples of the frame that lie before the
// target and sets the clock to where the sound now starts. False when the
// whole frame lies before the target.
bool TAudioOutput::TrimToSeekTarget(const AVFrame& frame) {
  if (dropBefore_ == kNoDropBefore) return true;
  const AVStream* stream = stream_.load(std::memory_order_relaxed);
  const std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (stamp == AV_NOPTS_VALUE || frame.sample_rate <= 0 || !stream) {
    dropBefore_ = kNoDropBefore;  // nothing to measure against: played as it comes
    return true;
  }
  const double start = static_cast<double>(stamp) * RationalAsDouble(stream->time_base);
  const double skip = std::round((dropBefore_ - start) * frame.sample_rate);
  if (skip >= frame.nb_samples) {
    clock_.SetDecodedEnd(start + static_cast<double>(frame.nb_samples) / frame.sample_rate);
    return false;
  }
  dropBefore_ = kNoDropBefore;
  if (skip > 0) frameOffset_ = static_cast<int>(skip);
  clock_.SetDecodedEnd(start + static_cast<double>(frameOffset_) / frame.sample_rate);
  return true;
}

// Bytes of the frame now ready in the output buffer; 0 or less when none.
int TAudioOutput::TakeFrame() {
  AVFrame& frame = *frame_;
  frameOffset_ = 0;
  if (!TrimToSeekTarget(frame)) {
    frameOffset_ = frame.nb_samples;
    return 0;
  }
  if (PlayableAsIs(frame)) {
    // Played straight from the decoder's frame: it stays until the next
    // receive, which comes only after the device has taken all of it.
    const int offset = frameOffset_;
    frameOffset_ = frame.nb_samples;
    outputBuffer_ = frame.data[0] + static_cast<std::ptrdiff_t>(offset) * 2 * channels_;
    return (frame.nb_samples - offset) * 2 * channels_;
  }
  if (!PrepareConverter(frame)) {
    frameOffset_ = frame.nb_samples;  // dropped; the next frame tries again
    return -1;
  }
  return ConvertNextPart();
}

void TAudioOutput::AdvanceClock(int bytes) {
  const double bytesPerSecond = 2.0 * channels_ * sampleRate_;
  if (bytesPerSecond > 0) clock_.SetDecodedEnd(clock_.DecodedEnd() + bytes / bytesPerSecond);
}

int TAudioOutput::DecodeFrame() {
  AVCodecContext* ctx = codec_.get();
  AVStream* stream = stream_.load(std::memory_order_relaxed);
  if (!ctx || !stream || !frame_) return -1;
  for (;;) {
    // The rest of a frame too big for one conversion.
    if (converter_ && frameOffset_ < frame_->nb_samples) {
      const int n = ConvertNextPart();
      if (n > 0) {
        AdvanceClock(n);
        return n;
      }
      continue;
    }
    // A packet may hold several frames: take them all before the next packet.
    const int received = ff::avcodec_receive_frame(ctx, frame_.get());
    if (received >= 0) {
      const int n = TakeFrame();
      if (n > 0) {
        AdvanceClock(n);
        return n;
      }
      continue;
    }
    // EAGAIN: the decoder wants input; EOF: drained until the next flush.
    if (packetPending_ && received != AVERROR_EOF) {
      const int sent = ff::avcodec_send_packet(ctx, packet_.Get());
      if (sent != AVERROR(EAGAIN) || received == AVERROR(EAGAIN)) ResetPacket();  // sent, or skipped on error
      continue;
    }
    ResetPacket();
    if (control_.Paused() || queue_.Aborted()) return -1;
    // Nothing more will come until a seek: the device plays out what it has
    // (with silence after it) rather than waiting with its last buffer.
    if (control_.InputEnded() && queue_.PacketCount() == 0) return -1;
    TFlushMark mark;
    const TPacketQueue::TTake take = queue_.Get(*packet_, mark, true);
    if (take == TPacketQueue::TTake::Aborted) return -1;
    if (take == TPacketQueue::TTake::Flush) {
      ff::avcodec_flush_buffers(ctx);
      ff::av_frame_unref(frame_.get());
      frameOffset_ = 0;
      tempo_.Reset();  // what the stretch holds is of the old position
      dropBefore_ = mark.DropBefore;
      serial_ = mark.Serial;
      continue;
    }
    if (packet_->pts != AV_NOPTS_VALUE)
      clock_.SetDecodedEnd(static_cast<double>(packet_->pts) * RationalAsDouble(stream->time_base));
    packetPending_ = true;
  }
}

// ---- The speed

void TAudioOutput::SetStretched(bool stretched) {
  outputStretched_ = stretched;
  outputRate_ = stretched ? tempo_.Speed() : 1.0;
  stretchedEnd_ = stretched ? tempo_.OutputEnd() : 0.0;
  clock_.SetStretchedOutput(stretched ? stretchedEnd_ : std::numeric_limits<double>::quiet_NaN(), outputRate_);
}

// The stretch could not be made or fed: the sound plays on at speed 1, which
// the heard clock then runs at, and the pictures with it.
void TAudioOutput::StretchFailed() {
  if (!tempoFailed_) host_.Log(ltError, "The sound cannot change speed: " + tempo_.Error(), false);
  tempoFailed_ = true;
  tempo_.Reset();
}

// At speed 1 the decoded sound goes out as it is. Otherwise it goes through
// the stretch, whose graph holds a window of it: its output comes first; a
// new speed drains the graph at the old one before the next is made, and so
// does the end of the input, so its tail is heard.
int TAudioOutput::NextOutput() {
  for (;;) {
    if (tempo_.Active()) {
      if (control_.Paused()) return -1;
      const int pulled = tempo_.Pull(tempoBuffer_.get(), kTempoBufferSize);
      if (pulled > 0) {
        outputBuffer_ = tempoBuffer_.get();
        SetStretched(true);
        return pulled;
      }
      if (pulled < 0) {
        StretchFailed();
      } else if (tempo_.Draining()) {
        tempo_.Reset();  // drained
      } else if (clock_.Speed() != tempo_.Speed()) {
        tempo_.Drain();
      }
      if (tempo_.Draining() || !tempo_.Active()) continue;
    }
    const int n = DecodeFrame();
    if (n < 0) {
      if (tempo_.Active() && control_.InputEnded() && !control_.Paused() && !queue_.Aborted()) {
        tempo_.Drain();
        continue;
      }
      return n;
    }
    const double speed = clock_.Speed();
    if (!tempo_.Active() && speed != 1.0 && !tempoFailed_ && !tempo_.Open(speed)) StretchFailed();
    if (tempo_.Active() && !tempo_.Push(outputBuffer_, n, clock_.DecodedEnd())) StretchFailed();
    if (!tempo_.Active()) {
      SetStretched(false);
      return n;
    }
  }
}

// ---- The callback

void TAudioOutput::Callback(void* self, Uint8* buffer, int length) {
  auto& output = *static_cast<TAudioOutput*>(self);
  if (const std::shared_ptr<TAudioDevice> device = output.Device())
    device->FillFor(output, buffer, length);
  else
    output.Fill(buffer, length, 0);
}

bool TAudioOutput::SoundEnded() const {
  std::int64_t a = 0, b = 0;
  return control_.InputEnded() && queue_.PacketCount() == 0 && !control_.Paused() && !queue_.Aborted() &&
         !control_.SeekRequested() && !tempo_.Active() && !control_.Loop(a, b) && !clock_.MovingPictures();
}

void TAudioOutput::Fill(Uint8* buffer, int length, int offset) {
  const std::int64_t calledAt = ff::av_gettime();
  waveform_.SetCallbackTime(calledAt);
  const int given = length;
  const double bytesPerSecond = 2.0 * channels_ * sampleRate_;
  // Where the last sound (not silence) of this buffer ends: in the stream and
  // in the buffer. -1: no sound in it.
  double soundEnd = 0;
  double soundRate = 1;  // the speed it plays at
  int soundEndAt = -1;
  int soundSerial = -1;  // the position (seek serial) of that sound
  // Sound was given: the heard clock is anchored anew. Without (paused, or
  // the input ended) it runs on to the end of what was played and stops there.
  const auto anchor = [&] {
    if (soundEndAt >= 0 && bytesPerSecond > 0)
      clock_.AnchorHeard(soundEnd, (offset + soundEndAt) / bytesPerSecond, static_cast<double>(calledAt) / 1000000.0,
                         soundSerial, soundRate);
  };
  // SDL2 hands over the previous call's data, not silence.
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  if (clock_.HoldForFirstPicture(queue_.PacketCount() > 0, control_.InputEnded(), calledAt)) return;
  while (length > 0) {
    if (outputIndex_ >= outputSize_) {
      const int n = NextOutput();
      if (queue_.Aborted()) return;
      outputSilent_ = n < 0;
      // The sound has ended for good and the next file's output follows on
      // this device: it fills the rest of this buffer, and the buffers after it.
      if (n < 0 && SoundEnded()) {
        const std::shared_ptr<TAudioDevice> device = Device();
        if (IAudioSource* next = device ? device->HandOver() : nullptr) {
          anchor();
          next->Fill(buffer, length, offset + given - length);
          return;
        }
      }
      if (n < 0) {
        // Paused, or the input has ended: silence, not a shortage.
        if (!control_.Paused() && !control_.InputEnded()) NoteUnderrun(stats_);
        outputBuffer_ = decodeBuffer_.get();
        std::memset(outputBuffer_, 0, kSilenceBytes);
        SetOutput(kSilenceBytes, 0);
      } else {
        if (waveform_.Shown()) waveform_.Write(reinterpret_cast<const std::int16_t*>(outputBuffer_), n);
        SetOutput(n, 0);
      }
    }
    if (clock_.HoldForSeekPicture(serial_, outputSilent_, calledAt)) {
      if (control_.PositionSerial() == serial_) break;  // the rest of the buffer stays silent
      // A newer seek has been carried out: the picture this sound waits for
      // will not come (the decoder queues the newer seek's), and played after
      // the wait it would set the heard clock to the older position.
      DropStaleSound();
      continue;
    }
    const int chunk = std::min(outputSize_ - outputIndex_, length);
    // Muted: the cleared buffer stays silent.
    if (!host_.Mute())
      sdl::SDL_MixAudioFormat(buffer, outputBuffer_ + outputIndex_, AUDIO_S16SYS, static_cast<Uint32>(chunk),
                              host_.AudioVolume());
    buffer += chunk;
    SetOutput(outputSize_, outputIndex_ + chunk);
    length -= chunk;
    if (!outputSilent_ && bytesPerSecond > 0) {
      soundEnd = (outputStretched_ ? stretchedEnd_ : clock_.DecodedEnd()) -
                 (outputSize_ - outputIndex_) / bytesPerSecond * outputRate_;
      soundRate = outputRate_;
      soundEndAt = given - length;
      soundSerial = serial_;
    }
  }
  anchor();
}

}  // namespace kst
