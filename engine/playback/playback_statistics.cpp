/*
 * Turns playback events into counters and reads them back as one set of figures. A seek is timed
 * across threads: the request stamps the time, the decoder's flush arms a flag, the next picture
 * queued passes it on to the play thread, and showing a picture then closes the measurement.
 * Snapshot converts the raw microseconds and seconds to milliseconds and derives the means and the
 * 95th percentile.
 */
#include "engine/playback/playback_statistics.h"

#include <cmath>
#include <cstdio>

namespace kst {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

// Single-writer update: a plain load and store, cheaper than an atomic add.
template <typename T, typename U>
void Add(std::atomic<T>& a, U v) {
  // An update by a second thread between the load and the store would be lost, so a counter with
  // several writers, such as PicturesDropped, needs fetch_add instead.
  a.store(a.load(kRelaxed) + static_cast<T>(v), kRelaxed);
}
}  // namespace

void NoteSeekRequested(PlaybackCounters& c, std::int64_t nowUs) {
  c.Seeks.fetch_add(1, kRelaxed);
  c.SeekRequestedUs.store(nowUs, kRelaxed);
}

void NoteDecoderFlush(PlaybackCounters& c, std::int64_t nowUs) {
  // Zero means no seek has been asked yet, so a flush before the first one arms nothing.
  if (c.SeekRequestedUs.load(kRelaxed) != 0) c.SeekFlushSeen = true;
  c.SeekFlushUs = nowUs;
}

void NoteSeekLanded(PlaybackCounters& c, std::int64_t landedUs, std::int64_t nowUs) {
  c.LastSeekLandedUs.store(landedUs, kRelaxed);
  // Counts from the last flush, so NoteDecoderFlush must have run first on this thread.
  c.LastSeekDropUs.store(nowUs - c.SeekFlushUs, kRelaxed);
}

void NotePictureQueued(PlaybackCounters& c) {
  if (c.SeekFlushSeen) {
    // Cleared at once, so only the first picture after the flush carries the mark.
    c.SeekFlushSeen = false;
    // Published with the picture by the queue's count, which the play thread acquires.
    c.SeekPictureQueued.store(true, kRelaxed);
  }
}

void NotePictureShown(PlaybackCounters& c, double pts, double masterClock, std::int64_t nowUs) {
  Add(c.PicturesShown, 1);
  const double error = pts - masterClock;
  // The presenter passes NaN as the clock for a picture it does not measure, such as one shown
  // while paused: it counts as shown but leaves the A/V figures alone.
  if (std::isfinite(error)) {
    const double magnitude = std::fabs(error);
    const double bin = magnitude / PlaybackCounters::kAvBinSeconds;
    // Compared as a double, since converting one too large for the integer type is undefined. An
    // error of 0.01234 s gives 123.4 and bin 123; 1.5 s goes to the overflow bin, 10000.
    const std::size_t index =
        bin < PlaybackCounters::kAvBinCount ? static_cast<std::size_t>(bin) : PlaybackCounters::kAvBinCount;
    Add(c.AvHistogram[index], 1);
    Add(c.AvCount, 1);
    Add(c.AvSumAbs, magnitude);
    Add(c.AvSumSigned, error);
    if (magnitude > c.AvMaxAbs.load(kRelaxed)) c.AvMaxAbs.store(magnitude, kRelaxed);
  }
  // Negative until measured, so later pictures leave the first one's latency in place.
  if (c.OpenLatencyUs.load(kRelaxed) < 0) {
    const std::int64_t opened = c.OpenReturnedUs.load(kRelaxed);
    if (opened != 0) c.OpenLatencyUs.store(nowUs - opened, kRelaxed);
  }
  if (c.SeekPictureQueued.load(kRelaxed)) {
    c.SeekPictureQueued.store(false, kRelaxed);
    // With several requests in a row, this counts from the latest.
    c.LastSeekLatencyUs.store(nowUs - c.SeekRequestedUs.load(kRelaxed), kRelaxed);
  }
}

TStatistics Snapshot(const PlaybackCounters& c) {
  TStatistics s;
  s.PicturesDecoded = c.PicturesDecoded.load(kRelaxed);
  s.PicturesShown = c.PicturesShown.load(kRelaxed);
  s.PicturesLate = c.PicturesLate.load(kRelaxed);
  s.Underruns = c.Underruns.load(kRelaxed);
  s.VideoPackets = c.Packets[pkVideo].load(kRelaxed);
  s.AudioPackets = c.Packets[pkAudio].load(kRelaxed);
  s.SubtitlePackets = c.Packets[pkSubtitle].load(kRelaxed);
  s.Seeks = c.Seeks.load(kRelaxed);
  const std::int64_t seek = c.LastSeekLatencyUs.load(kRelaxed);
  // Negative stays -1, for nothing measured; 250000 µs becomes 250.0 ms.
  s.LastSeekMs = seek < 0 ? -1 : static_cast<double>(seek) / 1000.0;
  const std::int64_t landed = c.LastSeekLandedUs.load(kRelaxed);
  s.LastSeekLandedMs = landed < 0 ? -1 : static_cast<double>(landed) / 1000.0;
  const std::int64_t dropping = c.LastSeekDropUs.load(kRelaxed);
  s.LastSeekDropMs = dropping < 0 ? -1 : static_cast<double>(dropping) / 1000.0;
  const std::int64_t open = c.OpenLatencyUs.load(kRelaxed);
  s.OpenMs = open < 0 ? -1 : static_cast<double>(open) / 1000.0;

  s.AvCount = c.AvCount.load(kRelaxed);
  s.AvMaxMs = c.AvMaxAbs.load(kRelaxed) * 1000.0;
  if (s.AvCount > 0) {
    const double n = static_cast<double>(s.AvCount);
    s.AvMeanMs = c.AvSumAbs.load(kRelaxed) * 1000.0 / n;
    s.AvSignedMeanMs = c.AvSumSigned.load(kRelaxed) * 1000.0 / n;
    // The upper edge of the bin holding the 95th percentile; the overflow
    // bin reports the maximum.
    const std::uint64_t rank = static_cast<std::uint64_t>(std::ceil(0.95 * n));
    // With 50 pictures the rank is 48: the walk stops at the bin where the running count reaches
    // 48.
    std::uint64_t seen = 0;
    s.AvP95Ms = s.AvMaxMs;
    for (int i = 0; i < PlaybackCounters::kAvBinCount; ++i) {
      seen += c.AvHistogram[static_cast<std::size_t>(i)].load(kRelaxed);
      if (seen >= rank) {
        // Bin 123 reports 12.4 ms, or the maximum if that is lower, say 12.34.
        s.AvP95Ms = (i + 1) * PlaybackCounters::kAvBinSeconds * 1000.0;
        if (s.AvP95Ms > s.AvMaxMs) s.AvP95Ms = s.AvMaxMs;
        break;
      }
    }
  }
  return s;
}

std::string FormatStatistics(const TStatistics& s) {
  char line[512];
  std::snprintf(line, sizeof line,
                "decoded=%llu shown=%llu late=%llu av_count=%llu av_mean_ms=%.2f av_signed_mean_ms=%.2f "
                "av_p95_ms=%.1f av_max_ms=%.2f underruns=%llu video_packets=%llu audio_packets=%llu "
                "subtitle_packets=%llu seeks=%llu last_seek_ms=%.1f open_ms=%.1f",
                static_cast<unsigned long long>(s.PicturesDecoded), static_cast<unsigned long long>(s.PicturesShown),
                static_cast<unsigned long long>(s.PicturesLate), static_cast<unsigned long long>(s.AvCount),
                s.AvMeanMs, s.AvSignedMeanMs, s.AvP95Ms, s.AvMaxMs, static_cast<unsigned long long>(s.Underruns),
                static_cast<unsigned long long>(s.VideoPackets), static_cast<unsigned long long>(s.AudioPackets),
                static_cast<unsigned long long>(s.SubtitlePackets), static_cast<unsigned long long>(s.Seeks),
                s.LastSeekMs, s.OpenMs);
  return line;
}

}  // namespace kst
