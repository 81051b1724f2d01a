// TCatchUp: how much of its work the video decoder leaves out while it
// cannot keep up with the sound, and when it takes that work back.
//
// Each picture that comes out of the decoder says how far behind the sound
// it is. Behind, the decoder first stops filtering block edges (the cheapest
// loss to the eye), then stops decoding the frames no other frame refers
// to (fewer pictures, each on time), and when even that leaves it hopelessly
// behind for a while, it decodes nothing until the next keyframe that is
// still ahead of the sound: pictures that would be shown too late are not decoded at all,
// and the read thread, which waits for room in the video queue, goes on
// feeding the sound. Once the sound has ended, every picture behind its end
// is such a picture: the end comes with the sound.
//
// A level is given back one step at a time, after the pictures have come on
// time for a while (the patience, in seconds of the stream's time). When a
// level given back has to be taken again soon after, the machine cannot
// carry it: the patience doubles, so the decoder does not swing between two
// levels.
//
// Threads: the decoder thread's own (a plain object inside TVideoDecoder).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kst {

enum class TSkipLevel { Full, NoLoopFilter, NoNonRef, ToKeyframe };

// The decoder's fields at a level, on top of the host's own settings (which
// a level never lowers).
struct TSkipSettings {
  AVDiscard LoopFilter = AVDISCARD_DEFAULT;  // skip_loop_filter
  AVDiscard Frames = AVDISCARD_DEFAULT;      // skip_frame
};
TSkipSettings SkipSettingsFor(TSkipLevel level, int usualLoopFilter, int usualFrames);

// What the decoder thread does with a packet it took.
enum class TPacketVerdict { Decode, Skip };

class TCatchUp {
 public:
  // Lateness (seconds, picture's) past which each level is taken.
  static constexpr double kNoLoopFilterAfter = 0.035;
  static constexpr double kNoNonRefAfter = 0.070;
  // Hopeless: the picture would be shown near the 200 ms a viewer sees as
  // out of step, and the read thread, whose video queue holds a quarter to
  // half a second of 4K, is about to leave the sound without packets.
  static constexpr double kToKeyframeAfter = 0.150;
  // How long (s of the stream's time) decoding without the frames nothing
  // refers to is tried before a skip: a skip throws away up to a keyframe
  // spacing of pictures, while leaving those frames out halves the work of
  // most streams and often catches up within a few tenths of a second (the
  // frame threads' start-up and a seek's first pictures come out late once).
  static constexpr double kTryBeforeSkip = 0.5;
  // Keyframes this far apart at most (seconds) are worth skipping to: the
  // picture then stands still for no longer than that. Until the spacing is
  // known the next keyframe is hoped for within twice this.
  static constexpr double kLongestSkip = 2.5;
  static constexpr double kPatience = 2.0;     // s of pictures on time before a level is given back
  static constexpr double kMostPatience = 32;  // s

  // A packet taken from the queue (its time in seconds; Key: a keyframe).
  // SoundNow: the sound heard now, or where it ended; NaN when the pictures
  // are not timed against it. Skip: while skipping to a keyframe, every
  // packet until a keyframe that is not behind the sound.
  TPacketVerdict PacketTaken(bool key, double pts, double soundNow);
  // A picture came out of the decoder Lateness seconds behind the sound
  // (negative: ahead of it) at Pts. SoundEnded: the sound has played out,
  // and every picture behind its end is late for ever. The level for what
  // follows; at ToKeyframe the picture itself is not shown.
  TSkipLevel PictureOut(double lateness, double pts, bool soundEnded);
  // A seek: the decoder starts at full quality; the patience stays.
  void Restart();

  TSkipLevel Level() const { return level_; }
  double Patience() const { return patience_; }
  // Seconds between the last two keyframes seen; 0 until two were.
  double KeyframeSpacing() const { return keyframeSpacing_; }

 private:
  void Raise(TSkipLevel level, double pts);

  TSkipLevel level_ = TSkipLevel::Full;
  double patience_ = kPatience;
  bool calm_ = false;        // every picture since calmSince_ came on time
  double calmSince_ = 0;
  bool lowered_ = false;     // a level was given back at loweredAt_
  double loweredAt_ = 0;
  bool keyframeSeen_ = false;
  double lastKeyframe_ = 0;  // s
  double keyframeSpacing_ = 0;
  double triedSince_ = 0;    // s: the picture at which NoNonRef was taken
  double skipFrom_ = 0;      // s: the packet where the skip to a keyframe began
  bool skipStarted_ = false;
};

}  // namespace kst
