#include "engine/playback/position.h"

#include <cmath>
#include <cstdlib>

#include "engine/playback/clocks.h"

namespace kst {

namespace {
// Position reports closer than this to the last one are skipped (µs).
constexpr std::int64_t kPositionThresholdUs = 10000;
// Between pictures the video clock runs on from the last one shown; a
// picture that comes late then stands behind where the clock ran to. The
// position does not step back for that (up to this far, µs): it waits
// until the pictures pass it. Farther back is a jump in the file's times.
constexpr std::int64_t kRunOnUs = 500000;
}  // namespace

void UpdatePosition(PlaybackState& state) {
  if (state.Demux.IsImageSequence.load()) return;

  double clock = 0;
  bool audioOnly = false;
  if (state.Video.Stream.load()) {
    clock = GetVideoClock(state);
  } else if (state.Audio.Stream.load()) {
    clock = GetAudioClock(state);
    audioOnly = true;
  } else {
    return;
  }

  // Until a seek's first picture is on screen the video clock still runs on
  // from the picture before it; before the first picture of all it runs on
  // from nothing.
  const bool seeking = state.Demux.SeekRequest.load() != 0 || state.Video.SeekPending.load() ||
                       !state.Presenter.PictureOnScreen;
  if (std::isfinite(clock) && !(seeking && !audioOnly)) {
    // Rounded to nearest, ties to even.
    std::int64_t position = std::llrint(clock * 1000000.0) - state.StartTime;
    const std::int64_t duration = state.Duration;
    if (audioOnly) {
      // An audio stream shorter than the container ends at the container's end.
      const std::int64_t audioDuration = state.Audio.Duration.load();
      if (audioDuration > 0 && position >= audioDuration && duration > position) position = duration;
    }
    // The final report carries exactly the duration, however close the last one was.
    bool finalReport = false;
    if (duration > 0 && position >= duration) {
      position = duration;
      finalReport = state.Presenter.LastPosition != duration;
    }
    const std::int64_t last = state.Presenter.LastPosition;
    const bool ranOnPast = !audioOnly && !state.Presenter.PositionMayGoBack && last != kNoValue &&
                           position < last && last - position < kRunOnUs;
    if (finalReport ||
        (!ranOnPast && (last == kNoValue || std::llabs(position - last) > kPositionThresholdUs))) {
      state.Presenter.LastPosition = position;
      state.Presenter.PositionMayGoBack = false;
      state.Host->ReportPosition(position);
    }
  }

  // Empty queues right after an open or a seek are not the end: the input
  // must have run out as well. The end is reported once; a seek (which
  // clears InputEnded) makes the next end a new one.
  const bool ended = state.Demux.InputEnded.load() && state.Video.Queue.PacketCount.load() == 0 &&
                     state.Audio.Queue.PacketCount.load() == 0 && !state.Demux.IsCaptureDevice.load();
  if (ended && !state.Presenter.EndReported) state.Host->ReportState(psEnd);
  state.Presenter.EndReported = ended;
}

}  // namespace kst
