// Playback statistics: what the engine did with one file (pictures decoded,
// shown and shown late, the A/V error of every shown picture, audio
// underruns, packets read, seek and open latency).
//
// Counting sits on the hot paths (audio callback, decoder, play thread), so
// it takes no lock and allocates nothing: each counter is a relaxed atomic,
// and the A/V error histogram is a fixed array written by the play thread
// only. A reader on any thread takes a TStatistics snapshot; its fields are
// each exact but need not be mutually consistent while playback runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "kestrune/types.h"

namespace kst {

enum TPacketKind { pkVideo = 0, pkAudio = 1, pkSubtitle = 2 };

// The counters of one open file, owned by its engine.
struct PlaybackCounters {
  static constexpr int kAvBinCount = 10000;        // 0.1 ms bins up to 1 s
  static constexpr double kAvBinSeconds = 0.0001;

  std::atomic<std::uint64_t> PicturesDecoded{0};  // video decoder
  std::atomic<std::uint64_t> PicturesShown{0};    // play thread
  std::atomic<std::uint64_t> PicturesLate{0};     // play thread
  std::atomic<std::uint64_t> PicturesDropped{0};  // play thread and video decoder
  std::atomic<int> DecoderThreads{0};             // video decoder, at open
  std::atomic<std::uint64_t> Underruns{0};        // audio callback
  std::array<std::atomic<std::uint64_t>, 3> Packets{};  // read thread, by TPacketKind
  std::atomic<std::uint64_t> Seeks{0};            // caller of RequestSeek

  // Play thread writes (load + store, no read-modify-write); readers load.
  std::array<std::atomic<std::uint32_t>, kAvBinCount + 1> AvHistogram{};  // last: overflow
  std::atomic<std::uint64_t> AvCount{0};
  std::atomic<double> AvSumAbs{0};
  std::atomic<double> AvSumSigned{0};
  std::atomic<double> AvMaxAbs{0};

  // µs of wall time (av_gettime); 0 when unset.
  std::atomic<std::int64_t> OpenReturnedUs{0};      // component, before the play thread starts
  std::atomic<std::int64_t> OpenLatencyUs{-1};      // play thread
  std::atomic<std::int64_t> SeekRequestedUs{0};     // caller of RequestSeek
  std::atomic<std::int64_t> LastSeekLatencyUs{-1};  // play thread
  // The decoder saw the flush of a seek; the next picture it queues is the
  // first of the new position. Decoder thread only.
  bool SeekFlushSeen = false;
  // That picture is in the queue: the play thread times the seek when it shows it.
  std::atomic<bool> SeekPictureQueued{false};
  std::int64_t SeekFlushUs = 0;                    // decoder thread: when the flush came
  std::atomic<std::int64_t> LastSeekLandedUs{-1};  // decoder thread
  std::atomic<std::int64_t> LastSeekDropUs{-1};    // decoder thread
};

// Update helpers, one per event, named after the thread that calls them.
inline void NotePictureDecoded(PlaybackCounters& c) { c.PicturesDecoded.fetch_add(1, std::memory_order_relaxed); }
inline void NotePictureLate(PlaybackCounters& c) { c.PicturesLate.fetch_add(1, std::memory_order_relaxed); }
inline void NotePictureDropped(PlaybackCounters& c) { c.PicturesDropped.fetch_add(1, std::memory_order_relaxed); }
inline void NoteUnderrun(PlaybackCounters& c) { c.Underruns.fetch_add(1, std::memory_order_relaxed); }
inline void NotePacket(PlaybackCounters& c, TPacketKind kind) {
  c.Packets[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}
inline void NoteOpenReturned(PlaybackCounters& c, std::int64_t nowUs) {
  c.OpenReturnedUs.store(nowUs, std::memory_order_relaxed);
}
void NoteSeekRequested(PlaybackCounters& c, std::int64_t nowUs);
// Video decoder: a flush packet arrived / a picture is about to be published.
void NoteDecoderFlush(PlaybackCounters& c, std::int64_t nowUs);
// Video decoder: a precise seek reached its target with the picture whose own
// time is landedUs (µs from the file's start).
void NoteSeekLanded(PlaybackCounters& c, std::int64_t landedUs, std::int64_t nowUs);
void NotePictureQueued(PlaybackCounters& c);
// Play thread: a picture of time stamp pts went on screen while the master
// clock read masterClock (seconds).
void NotePictureShown(PlaybackCounters& c, double pts, double masterClock, std::int64_t nowUs);

TStatistics Snapshot(const PlaybackCounters& c);

}  // namespace kst
