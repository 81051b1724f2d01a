// Audio decoding and output. Everything here runs on SDL's audio thread,
// which exists while the device is open; the stream component touches these
// fields only while the device is closed. The clocks and the waveform display
// read OutputSize, OutputIndex, AudioClock and the ring without a lock.
#include "engine/playback/audio_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/playback/clocks.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace {

constexpr int kSilenceBytes = 1024;  // played per attempt while nothing can be decoded
constexpr int kMaxConvertChannels = 64;

bool Aborted(const PacketQueue& q) { return q.Aborted.load(std::memory_order_relaxed) != 0; }

const char* SampleFormatName(int format) {
  const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

// True when the frame already is what the device plays.
bool PlayableAsIs(const PlaybackState& state, const AVFrame& frame) {
  return frame.format == AV_SAMPLE_FMT_S16 && frame.ch_layout.nb_channels == state.Audio.Channels &&
         frame.sample_rate == state.Audio.SampleRate;
}

// Makes SampleConverter fit the frame's source; false when it cannot be made.
bool PrepareConverter(PlaybackState& state, AVFrame& frame) {
  if (state.Audio.Converter && frame.format == state.Audio.SourceFormat && frame.sample_rate == state.Audio.SourceRate &&
      ff::av_channel_layout_compare(&frame.ch_layout, state.Audio.SourceLayout.Get()) == 0)
    return true;
  state.Audio.Converter.reset();
  state.Audio.SourceLayout.Reset();
  AVChannelLayout outLayout{};
  ff::av_channel_layout_default(&outLayout, state.Audio.Channels);
  SwrContext* swr = nullptr;
  const bool made = frame.ch_layout.nb_channels > 0 && frame.ch_layout.nb_channels <= kMaxConvertChannels &&
                    ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, state.Audio.SampleRate,
                                            &frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                                            frame.sample_rate, 0, nullptr) >= 0 &&
                    ff::swr_init(swr) >= 0;
  SwrContextPtr converter(swr);
  ff::av_channel_layout_uninit(&outLayout);
  if (!made || ff::av_channel_layout_copy(state.Audio.SourceLayout.Get(), &frame.ch_layout) < 0) {
    state.Host->Log(ltError,
                     std::string("Cannot convert ") + SampleFormatName(frame.format) + " sample format to " +
                         SampleFormatName(AV_SAMPLE_FMT_S16) + " sample format",
                     false);
    return false;
  }
  state.Audio.Converter = std::move(converter);
  state.Audio.SourceFormat = frame.format;
  state.Audio.SourceRate = frame.sample_rate;
  return true;
}

// Converts the next part of AudioFrame into ConvertBuffer: as many samples
// as fit. Bytes produced (0 when the converter holds them back), or -1.
int ConvertNextPart(PlaybackState& state) {
  AVFrame& frame = *state.Audio.Frame;
  const int remaining = frame.nb_samples - state.Audio.FrameOffset;
  if (remaining <= 0) return 0;
  const int outBytesPerSample = 2 * state.Audio.Channels;
  const int room = kAudioBufferSize / outBytesPerSample;
  int count = remaining;
  while (count > 1 && ff::swr_get_out_samples(state.Audio.Converter.get(), count) > room) count /= 2;

  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int planes = ff::av_sample_fmt_is_planar(format) ? frame.ch_layout.nb_channels : 1;
  const int stride = ff::av_get_bytes_per_sample(format) * (planes == 1 ? frame.ch_layout.nb_channels : 1);
  std::array<const std::uint8_t*, kMaxConvertChannels> in{};
  for (int p = 0; p < planes; ++p) in[p] = frame.extended_data[p] + static_cast<std::ptrdiff_t>(state.Audio.FrameOffset) * stride;
  std::uint8_t* out[1] = {state.Audio.ConvertBuffer.get()};
  const int got = ff::swr_convert(state.Audio.Converter.get(), out, room, in.data(), count);
  if (got < 0) {
    state.Audio.FrameOffset = frame.nb_samples;  // the rest is dropped
    state.Host->Log(ltError, "av_audio_convert() failed", false);
    return -1;
  }
  state.Audio.FrameOffset += count;
  state.Audio.OutputBuffer = state.Audio.ConvertBuffer.get();
  return got * outBytesPerSample;
}

// After a precise seek: skips the samples of AudioFrame that lie before the
// target (FrameOffset) and sets the clock to where the sound now starts.
// False when the whole frame lies before the target.
bool TrimToSeekTarget(PlaybackState& state, const AVFrame& frame) {
  double& target = state.Audio.DropBefore;
  if (target == kNoDropBefore) return true;
  const AVStream* stream = state.Audio.Stream.load(std::memory_order_relaxed);
  const std::int64_t stamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (stamp == AV_NOPTS_VALUE || frame.sample_rate <= 0 || !stream) {
    target = kNoDropBefore;  // nothing to measure against: played as it comes
    return true;
  }
  const double start = static_cast<double>(stamp) * RationalAsDouble(stream->time_base);
  const double skip = std::round((target - start) * frame.sample_rate);
  if (skip >= frame.nb_samples) {
    state.Audio.Clock.store(start + static_cast<double>(frame.nb_samples) / frame.sample_rate,
                            std::memory_order_relaxed);
    return false;
  }
  target = kNoDropBefore;
  if (skip > 0) state.Audio.FrameOffset = static_cast<int>(skip);
  state.Audio.Clock.store(start + static_cast<double>(state.Audio.FrameOffset) / frame.sample_rate,
                          std::memory_order_relaxed);
  return true;
}

// Bytes of AudioFrame now ready in OutputBuffer; 0 or less when none.
int TakeFrame(PlaybackState& state) {
  AVFrame& frame = *state.Audio.Frame;
  state.Audio.FrameOffset = 0;
  if (!TrimToSeekTarget(state, frame)) {
    state.Audio.FrameOffset = frame.nb_samples;
    return 0;
  }
  if (PlayableAsIs(state, frame)) {
    // Played straight from the decoder's frame: it stays until the next
    // receive, which comes only after the device has taken all of it.
    const int offset = state.Audio.FrameOffset;
    state.Audio.FrameOffset = frame.nb_samples;
    state.Audio.OutputBuffer = frame.data[0] + static_cast<std::ptrdiff_t>(offset) * 2 * state.Audio.Channels;
    return (frame.nb_samples - offset) * 2 * state.Audio.Channels;
  }
  if (!PrepareConverter(state, frame)) {
    state.Audio.FrameOffset = frame.nb_samples;  // dropped; the next frame tries again
    return -1;
  }
  return ConvertNextPart(state);
}

void AdvanceClock(PlaybackState& state, int bytes) {
  const double bytesPerSecond = 2.0 * state.Audio.Channels * state.Audio.SampleRate;
  if (bytesPerSecond > 0)
    state.Audio.Clock.store(state.Audio.Clock.load(std::memory_order_relaxed) + bytes / bytesPerSecond,
                           std::memory_order_relaxed);
}

}  // namespace

void ResetAudioPacket(PlaybackState& state) {
  state.Audio.Packet.Reset();
  state.Audio.PacketPending = false;
}

int PendingAudioBytes(const PlaybackState& state) {
  return state.Audio.OutputSize.load(std::memory_order_relaxed) - state.Audio.OutputIndex.load(std::memory_order_relaxed);
}

int DecodeAudioFrame(PlaybackState& state) {
  AVCodecContext* ctx = state.Audio.Codec.get();
  AVStream* stream = state.Audio.Stream.load(std::memory_order_relaxed);
  if (!ctx || !stream || !state.Audio.Frame) return -1;
  for (;;) {
    // The rest of a frame too big for one conversion.
    if (state.Audio.Converter && state.Audio.FrameOffset < state.Audio.Frame->nb_samples) {
      const int n = ConvertNextPart(state);
      if (n > 0) {
        AdvanceClock(state, n);
        return n;
      }
      continue;
    }
    // A packet may hold several frames: take them all before the next packet.
    const int received = ff::avcodec_receive_frame(ctx, state.Audio.Frame.get());
    if (received >= 0) {
      const int n = TakeFrame(state);
      if (n > 0) {
        AdvanceClock(state, n);
        return n;
      }
      continue;
    }
    // EAGAIN: the decoder wants input; EOF: drained until the next flush.
    if (state.Audio.PacketPending && received != AVERROR_EOF) {
      const int sent = ff::avcodec_send_packet(ctx, state.Audio.Packet.Get());
      if (sent != AVERROR(EAGAIN) || received == AVERROR(EAGAIN)) ResetAudioPacket(state);  // sent, or skipped on error
      continue;
    }
    ResetAudioPacket(state);
    if (state.Paused.load(std::memory_order_relaxed) || Aborted(state.Audio.Queue)) return -1;
    // Nothing more will come until a seek: the device plays out what it has
    // (with silence after it) rather than waiting with its last buffer.
    if (state.Demux.InputEnded.load(std::memory_order_relaxed) && state.Audio.Queue.PacketCount.load() == 0) return -1;
    if (Get(state.Audio.Queue, *state.Audio.Packet, true) < 0) return -1;
    if (IsFlushPacket(*state.Audio.Packet, state.FlushPacket)) {
      ff::avcodec_flush_buffers(ctx);
      ff::av_frame_unref(state.Audio.Frame.get());
      state.Audio.FrameOffset = 0;
      state.Audio.DropBefore = state.Demux.DropBefore.load(std::memory_order_relaxed);
      state.Audio.Serial = state.Demux.FlushSerial.load();
      continue;
    }
    if (state.Audio.Packet->pts != AV_NOPTS_VALUE)
      state.Audio.Clock.store(static_cast<double>(state.Audio.Packet->pts) * RationalAsDouble(stream->time_base),
                             std::memory_order_relaxed);
    state.Audio.PacketPending = true;
  }
}

namespace {
// The longest the sound of a position waits for its first picture (at the
// start and after a seek).
constexpr std::int64_t kPictureWaitUs = 300000;

// Starts a wait for a picture at its first call (Since 0) and tells whether
// the wait has time left.
bool WithinPictureWait(std::int64_t& since, std::int64_t now) {
  if (since == 0) since = now;
  return now - since < kPictureWaitUs;
}

// At the start the sound waits until the first picture is decoded and the
// play thread has its window and texture, so both begin together: a picture
// slow to decode (4K, on frame threads that give their first picture only
// after several packets) or to make a texture for would otherwise start
// behind the sound. It waits at most kPictureWaitUs from the moment it
// had sound to give; a file without pictures does not wait.
// Before the first packet it gives silence and decides nothing: the streams
// are all open only once reading has begun, and a callback left to wait for
// the first packet would give the first sound at once, before any picture.
bool HoldForFirstPicture(PlaybackState& state, std::int64_t now) {
  TAudioOutput& audio = state.Audio;
  if (audio.SoundStarted) return false;
  if (audio.Queue.PacketCount.load(std::memory_order_relaxed) == 0)
    return !state.Demux.InputEnded.load(std::memory_order_relaxed);
  if (state.Video.Stream.load() &&
      (state.Video.QueuedSerial.load(std::memory_order_relaxed) < 0 ||
       !state.Presenter.SurfaceReady.load(std::memory_order_relaxed)) &&
      WithinPictureWait(audio.SoundReadyAt, now))
    return true;
  audio.SoundStarted = true;
  return false;
}

// After a seek the sound of the new position waits, the same way, for the
// position's first picture: at 4K the decoder needs 100-250 ms to reach the
// target, and the sound would lead the pictures by that much. An attached
// picture (cover art) never comes at the target, so it is not waited for.
// The decoded sound stays in the output buffer meanwhile.
bool HoldForSeekPicture(PlaybackState& state, std::int64_t now) {
  TAudioOutput& audio = state.Audio;
  if (audio.ReleasedSerial == audio.Serial || audio.OutputSilent) return false;
  const AVStream* video = state.Video.Stream.load();
  if (video && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
      state.Video.QueuedSerial.load(std::memory_order_relaxed) != audio.Serial &&
      WithinPictureWait(audio.HeldSince, now))
    return true;
  audio.ReleasedSerial = audio.Serial;
  audio.HeldSince = 0;
  return false;
}
}  // namespace

void AudioCallback(void* opaque, Uint8* buffer, int length) {
  PlaybackState& state = *static_cast<PlaybackState*>(opaque);
  const IPlaybackHost& host = *state.Host;
  const std::int64_t calledAt = ff::av_gettime();
  state.Audio.CallbackTime.store(calledAt, std::memory_order_relaxed);
  const int given = length;
  const double bytesPerSecond = 2.0 * state.Audio.Channels * state.Audio.SampleRate;
  // Where the last sound (not silence) of this buffer ends: in the stream and
  // in the buffer. -1: no sound in it.
  double soundEnd = 0;
  int soundEndAt = -1;
  int soundSerial = -1;  // the position (seek serial) of that sound
  // SDL2 hands over the previous call's data, not silence.
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  if (HoldForFirstPicture(state, calledAt)) return;
  while (length > 0) {
    if (state.Audio.OutputIndex.load(std::memory_order_relaxed) >= state.Audio.OutputSize.load(std::memory_order_relaxed)) {
      const int n = DecodeAudioFrame(state);
      if (Aborted(state.Audio.Queue)) return;
      state.Audio.OutputSilent = n < 0;
      if (n < 0) {
        // Paused, or the input has ended: silence, not a shortage.
        if (!state.Paused.load(std::memory_order_relaxed) && !state.Demux.InputEnded.load(std::memory_order_relaxed))
          NoteUnderrun(state.Stats);
        state.Audio.OutputBuffer = state.Audio.DecodeBuffer.get();
        std::memset(state.Audio.OutputBuffer, 0, kSilenceBytes);
        state.Audio.OutputSize.store(kSilenceBytes, std::memory_order_relaxed);
      } else {
        if (state.Audio.ShowWaveform.load(std::memory_order_relaxed))
          UpdateWaveform(state, reinterpret_cast<const std::int16_t*>(state.Audio.OutputBuffer), n);
        state.Audio.OutputSize.store(n, std::memory_order_relaxed);
      }
      state.Audio.OutputIndex.store(0, std::memory_order_relaxed);
    }
    if (HoldForSeekPicture(state, calledAt)) break;  // the rest of the buffer stays silent
    const int index = state.Audio.OutputIndex.load(std::memory_order_relaxed);
    const int chunk = std::min(state.Audio.OutputSize.load(std::memory_order_relaxed) - index, length);
    // Muted: the cleared buffer stays silent.
    if (!host.Mute())
      sdl::SDL_MixAudioFormat(buffer, state.Audio.OutputBuffer + index, AUDIO_S16SYS, static_cast<Uint32>(chunk),
                              host.AudioVolume());
    buffer += chunk;
    state.Audio.OutputIndex.store(index + chunk, std::memory_order_relaxed);
    length -= chunk;
    if (!state.Audio.OutputSilent && bytesPerSecond > 0) {
      soundEnd = state.Audio.Clock.load(std::memory_order_relaxed) - PendingAudioBytes(state) / bytesPerSecond;
      soundEndAt = given - length;
      soundSerial = state.Audio.Serial;
    }
  }
  // Sound was given: the heard clock is anchored anew. Without (paused, or
  // the input ended) it runs on to the end of what was played and stops there.
  if (soundEndAt >= 0 && bytesPerSecond > 0) {
    const THeardClock anchor =
        AnchorHeardClock(soundEnd, soundEndAt / bytesPerSecond, state.Audio.DeviceLatency.load(std::memory_order_relaxed),
                         static_cast<double>(calledAt) / 1000000.0);
    state.Audio.HeardLimit.store(anchor.Limit, std::memory_order_relaxed);
    state.Audio.HeardOffset.store(
        SmoothHeardOffset(state.Audio.HeardOffset.load(std::memory_order_relaxed), anchor.Offset),
        std::memory_order_relaxed);
    // The sound of a new position is heard: a seek's first picture waits for it.
    if (state.Audio.HeardSerial.exchange(soundSerial, std::memory_order_relaxed) != soundSerial)
      state.Presenter.Events.Push(TPlayEvent{TPlayEventKind::Wake});
  }
}

void UpdateWaveform(PlaybackState& state, const std::int16_t* samples, int bytes) {
  int count = bytes / 2;
  int index = state.Audio.WaveIndex.load(std::memory_order_relaxed);
  while (count > 0) {
    const int n = std::min(count, kWaveSampleCount - index);
    for (int i = 0; i < n; ++i) state.Audio.WaveSamples[index + i].store(samples[i], std::memory_order_relaxed);
    index += n;
    if (index == kWaveSampleCount) index = 0;
    samples += n;
    count -= n;
  }
  state.Audio.WaveIndex.store(index, std::memory_order_relaxed);
}

}  // namespace kst
