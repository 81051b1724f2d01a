// Audio decoding and output. Everything here runs on SDL's audio thread,
// which exists while the device is open; the stream component touches these
// fields only while the device is closed. The clocks and the waveform display
// read OutputSize, OutputIndex, AudioClock and the ring without a lock.
#include "engine/playback/audio_output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/binding/swresample_stubs.h"
#include "engine/util/media_helpers.h"

namespace kst {

namespace {

constexpr int kSilenceBytes = 1024;  // played per attempt while nothing can be decoded
constexpr int kMaxConvertChannels = 64;

bool Aborted(const PacketQueue& q) { return q.Aborted.load(std::memory_order_relaxed) != 0; }

void ReleaseAudioPacket(PlaybackState& state) {
  if (state.AudioPacket.buf || state.AudioPacket.side_data) ff::av_packet_unref(&state.AudioPacket);
  state.AudioPacket = AVPacket{};
  state.AudioPacketPending = false;
}

const char* SampleFormatName(int format) {
  const char* name = ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

// True when the frame already is what the device plays.
bool PlayableAsIs(const PlaybackState& state, const AVFrame& frame) {
  return frame.format == AV_SAMPLE_FMT_S16 && frame.ch_layout.nb_channels == state.AudioChannels &&
         frame.sample_rate == state.AudioSampleRate;
}

// Makes SampleConverter fit the frame's source; false when it cannot be made.
bool PrepareConverter(PlaybackState& state, AVFrame& frame) {
  if (state.SampleConverter && frame.format == state.AudioSourceFormat && frame.sample_rate == state.AudioSourceRate &&
      ff::av_channel_layout_compare(&frame.ch_layout, &state.AudioSourceLayout) == 0)
    return true;
  state.SampleConverter.reset();
  ff::av_channel_layout_uninit(&state.AudioSourceLayout);
  AVChannelLayout outLayout{};
  ff::av_channel_layout_default(&outLayout, state.AudioChannels);
  SwrContext* swr = nullptr;
  const bool made = frame.ch_layout.nb_channels > 0 && frame.ch_layout.nb_channels <= kMaxConvertChannels &&
                    ff::swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, state.AudioSampleRate,
                                            &frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                                            frame.sample_rate, 0, nullptr) >= 0 &&
                    ff::swr_init(swr) >= 0;
  SwrContextPtr converter(swr);
  ff::av_channel_layout_uninit(&outLayout);
  if (!made || ff::av_channel_layout_copy(&state.AudioSourceLayout, &frame.ch_layout) < 0) {
    state.Host->Log(ltError,
                     std::string("Cannot convert ") + SampleFormatName(frame.format) + " sample format to " +
                         SampleFormatName(AV_SAMPLE_FMT_S16) + " sample format",
                     false);
    return false;
  }
  state.SampleConverter = std::move(converter);
  state.AudioSourceFormat = frame.format;
  state.AudioSourceRate = frame.sample_rate;
  return true;
}

// Converts the next part of AudioFrame into ConvertBuffer: as many samples
// as fit. Bytes produced (0 when the converter holds them back), or -1.
int ConvertNextPart(PlaybackState& state) {
  AVFrame& frame = *state.AudioFrame;
  const int remaining = frame.nb_samples - state.AudioFrameOffset;
  if (remaining <= 0) return 0;
  const int outBytesPerSample = 2 * state.AudioChannels;
  const int room = kAudioBufferSize / outBytesPerSample;
  int count = remaining;
  while (count > 1 && ff::swr_get_out_samples(state.SampleConverter.get(), count) > room) count /= 2;

  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int planes = ff::av_sample_fmt_is_planar(format) ? frame.ch_layout.nb_channels : 1;
  const int stride = ff::av_get_bytes_per_sample(format) * (planes == 1 ? frame.ch_layout.nb_channels : 1);
  std::array<const std::uint8_t*, kMaxConvertChannels> in{};
  for (int p = 0; p < planes; ++p) in[p] = frame.extended_data[p] + static_cast<std::ptrdiff_t>(state.AudioFrameOffset) * stride;
  std::uint8_t* out[1] = {state.ConvertBuffer.get()};
  const int got = ff::swr_convert(state.SampleConverter.get(), out, room, in.data(), count);
  if (got < 0) {
    state.AudioFrameOffset = frame.nb_samples;  // the rest is dropped
    state.Host->Log(ltError, "av_audio_convert() failed", false);
    return -1;
  }
  state.AudioFrameOffset += count;
  state.OutputBuffer = state.ConvertBuffer.get();
  return got * outBytesPerSample;
}

// Bytes of AudioFrame now ready in OutputBuffer; 0 or less when none.
int TakeFrame(PlaybackState& state) {
  AVFrame& frame = *state.AudioFrame;
  state.AudioFrameOffset = 0;
  if (PlayableAsIs(state, frame)) {
    // Played straight from the decoder's frame: it stays until the next
    // receive, which comes only after the device has taken all of it.
    state.AudioFrameOffset = frame.nb_samples;
    state.OutputBuffer = frame.data[0];
    return frame.nb_samples * 2 * state.AudioChannels;
  }
  if (!PrepareConverter(state, frame)) {
    state.AudioFrameOffset = frame.nb_samples;  // dropped; the next frame tries again
    return -1;
  }
  return ConvertNextPart(state);
}

void AdvanceClock(PlaybackState& state, int bytes) {
  const double bytesPerSecond = 2.0 * state.AudioChannels * state.AudioSampleRate;
  if (bytesPerSecond > 0)
    state.AudioClock.store(state.AudioClock.load(std::memory_order_relaxed) + bytes / bytesPerSecond,
                           std::memory_order_relaxed);
}

}  // namespace

int PendingAudioBytes(const PlaybackState& state) {
  return state.OutputSize.load(std::memory_order_relaxed) - state.OutputIndex.load(std::memory_order_relaxed);
}

int DecodeAudioFrame(PlaybackState& state) {
  AVCodecContext* ctx = state.AudioCodec.get();
  AVStream* stream = state.AudioStream.load(std::memory_order_relaxed);
  if (!ctx || !stream || !state.AudioFrame) return -1;
  for (;;) {
    // The rest of a frame too big for one conversion.
    if (state.SampleConverter && state.AudioFrameOffset < state.AudioFrame->nb_samples) {
      const int n = ConvertNextPart(state);
      if (n > 0) {
        AdvanceClock(state, n);
        return n;
      }
      continue;
    }
    // A packet may hold several frames: take them all before the next packet.
    const int received = ff::avcodec_receive_frame(ctx, state.AudioFrame.get());
    if (received >= 0) {
      const int n = TakeFrame(state);
      if (n > 0) {
        AdvanceClock(state, n);
        return n;
      }
      continue;
    }
    // EAGAIN: the decoder wants input; EOF: drained until the next flush.
    if (state.AudioPacketPending && received != AVERROR_EOF) {
      const int sent = ff::avcodec_send_packet(ctx, &state.AudioPacket);
      if (sent != AVERROR(EAGAIN) || received == AVERROR(EAGAIN)) ReleaseAudioPacket(state);  // sent, or skipped on error
      continue;
    }
    ReleaseAudioPacket(state);
    if (state.Paused.load(std::memory_order_relaxed) || Aborted(state.AudioQueue)) return -1;
    if (Get(state.AudioQueue, state.AudioPacket, true) < 0) return -1;
    if (IsFlushPacket(state.AudioPacket, state.FlushPacket)) {
      ff::avcodec_flush_buffers(ctx);
      ff::av_frame_unref(state.AudioFrame.get());
      state.AudioFrameOffset = 0;
      continue;
    }
    if (state.AudioPacket.pts != AV_NOPTS_VALUE)
      state.AudioClock.store(static_cast<double>(state.AudioPacket.pts) * RationalAsDouble(stream->time_base),
                             std::memory_order_relaxed);
    state.AudioPacketPending = true;
  }
}

void AudioCallback(void* opaque, Uint8* buffer, int length) {
  PlaybackState& state = *static_cast<PlaybackState*>(opaque);
  const IPlaybackHost& host = *state.Host;
  state.AudioCallbackTime.store(ff::av_gettime(), std::memory_order_relaxed);
  // SDL2 hands over the previous call's data, not silence.
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  while (length > 0) {
    if (state.OutputIndex.load(std::memory_order_relaxed) >= state.OutputSize.load(std::memory_order_relaxed)) {
      const int n = DecodeAudioFrame(state);
      if (Aborted(state.AudioQueue)) return;
      if (n < 0) {
        if (!state.Paused.load(std::memory_order_relaxed)) NoteUnderrun(state.Stats);
        state.OutputBuffer = state.DecodeBuffer.get();
        std::memset(state.OutputBuffer, 0, kSilenceBytes);
        state.OutputSize.store(kSilenceBytes, std::memory_order_relaxed);
      } else {
        if (state.ShowWaveform.load(std::memory_order_relaxed))
          UpdateWaveform(state, reinterpret_cast<const std::int16_t*>(state.OutputBuffer), n);
        state.OutputSize.store(n, std::memory_order_relaxed);
      }
      state.OutputIndex.store(0, std::memory_order_relaxed);
    }
    const int index = state.OutputIndex.load(std::memory_order_relaxed);
    const int chunk = std::min(state.OutputSize.load(std::memory_order_relaxed) - index, length);
    // Muted: the cleared buffer stays silent.
    if (!host.Mute())
      sdl::SDL_MixAudioFormat(buffer, state.OutputBuffer + index, AUDIO_S16SYS, static_cast<Uint32>(chunk),
                              host.AudioVolume());
    buffer += chunk;
    state.OutputIndex.store(index + chunk, std::memory_order_relaxed);
    length -= chunk;
  }
}

void UpdateWaveform(PlaybackState& state, const std::int16_t* samples, int bytes) {
  int count = bytes / 2;
  int index = state.WaveIndex.load(std::memory_order_relaxed);
  while (count > 0) {
    const int n = std::min(count, kWaveSampleCount - index);
    for (int i = 0; i < n; ++i) state.WaveSamples[index + i].store(samples[i], std::memory_order_relaxed);
    index += n;
    if (index == kWaveSampleCount) index = 0;
    samples += n;
    count -= n;
  }
  state.WaveIndex.store(index, std::memory_order_relaxed);
}

}  // namespace kst
