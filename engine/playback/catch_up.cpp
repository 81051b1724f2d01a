#include "engine/playback/catch_up.h"

#include <algorithm>
#include <cmath>

namespace kst {

TSkipSettings SkipSettingsFor(TSkipLevel level, int usualLoopFilter, int usualFrames) {
  const auto atLeast = [](int usual, AVDiscard wanted) { return std::max(static_cast<AVDiscard>(usual), wanted); };
  TSkipSettings s{static_cast<AVDiscard>(usualLoopFilter), static_cast<AVDiscard>(usualFrames)};
  // Past the first level every picture goes unfiltered: the edges cost a
  // fifth of an H.264 picture and show least of all that can be left out.
  if (level >= TSkipLevel::NoLoopFilter) s.LoopFilter = atLeast(usualLoopFilter, AVDISCARD_ALL);
  if (level >= TSkipLevel::NoNonRef) s.Frames = atLeast(usualFrames, AVDISCARD_NONREF);
  return s;
}

TPacketVerdict TCatchUp::PacketTaken(bool key, double pts, double soundNow) {
  const bool timed = std::isfinite(pts);
  if (key && timed) {
    if (keyframeSeen_ && pts > lastKeyframe_) keyframeSpacing_ = pts - lastKeyframe_;
    keyframeSeen_ = true;
    lastKeyframe_ = pts;
  }
  if (level_ != TSkipLevel::ToKeyframe) return TPacketVerdict::Decode;
  if (!skipStarted_ && timed) {
    skipStarted_ = true;
    skipFrom_ = pts;
  }
  // A keyframe already due would come out late as well: the next one is
  // waited for. Without a sound to measure against, the first one will do.
  const bool reached = key && (!timed || !std::isfinite(soundNow) || pts >= soundNow);
  // A stream whose keyframes do not come as they did (or as near as a skip
  // is worth): after twice that the decoder goes on from where it is.
  const bool overdue = timed && skipStarted_ && pts - skipFrom_ > 2 * std::max(keyframeSpacing_, kLongestSkip);
  if (!reached && !overdue) return TPacketVerdict::Skip;
  level_ = TSkipLevel::NoNonRef;
  triedSince_ = timed ? pts : skipFrom_;
  skipStarted_ = false;
  calm_ = false;
  return TPacketVerdict::Decode;
}

TSkipLevel TCatchUp::PictureOut(double lateness, double pts, bool soundEnded) {
  // The pictures still inside the decoder when the skip began: not shown.
  if (level_ == TSkipLevel::ToKeyframe) return level_;
  // Keyframes known to be far apart: a skip would hold the picture still for
  // that long, so the pictures are shown late instead (while the sound plays).
  const bool keyframesFar = keyframeSpacing_ > kLongestSkip;
  // Hopeless: skipped at once only behind the sound's end (those pictures
  // are late for ever); while the sound plays, once leaving out the frames
  // nothing refers to has been tried for a while and has not caught up.
  const bool triedEnough = level_ >= TSkipLevel::NoNonRef && pts - triedSince_ >= kTryBeforeSkip;
  TSkipLevel wanted = TSkipLevel::Full;
  if (lateness > kToKeyframeAfter && (soundEnded || (!keyframesFar && triedEnough)))
    wanted = TSkipLevel::ToKeyframe;
  else if (lateness > kNoNonRefAfter)
    wanted = TSkipLevel::NoNonRef;
  else if (lateness > kNoLoopFilterAfter)
    wanted = TSkipLevel::NoLoopFilter;
  if (wanted > level_) {
    Raise(wanted, pts);
    return level_;
  }
  // Ahead of the sound: the decoder has time to spare at this level.
  if (lateness >= 0) {
    calm_ = false;
  } else if (!calm_) {
    calm_ = true;
    calmSince_ = pts;
  } else if (level_ > TSkipLevel::Full && pts - calmSince_ >= patience_) {
    level_ = static_cast<TSkipLevel>(static_cast<int>(level_) - 1);
    lowered_ = true;
    loweredAt_ = pts;
    calmSince_ = pts;  // the next step waits as long again
  }
  return level_;
}

void TCatchUp::Raise(TSkipLevel level, double pts) {
  // Given back too early: the machine could not carry that level.
  if (lowered_ && pts - loweredAt_ < 2 * patience_) patience_ = std::min(2 * patience_, kMostPatience);
  lowered_ = false;
  calm_ = false;
  if (level == TSkipLevel::NoNonRef) triedSince_ = pts;
  level_ = level;
  skipStarted_ = false;
}

void TCatchUp::Restart() {
  level_ = TSkipLevel::Full;
  calm_ = false;
  lowered_ = false;
  skipStarted_ = false;
  // The spacing stays the stream's; the last keyframe is of the old place.
  keyframeSeen_ = false;
}

}  // namespace kst
