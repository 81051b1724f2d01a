// What the video decoder leaves out while it cannot keep up with the sound
// (TCatchUp), told by the pictures' lateness: the level each run of
// pictures leads to, when a level is given back and how the patience grows,
// which packets a skip to a keyframe passes over, and the decoder fields of
// each level.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/playback/catch_up.h"

using namespace kst;

namespace {

using L = TSkipLevel;
constexpr double kNoSound = std::numeric_limits<double>::quiet_NaN();

// A picture out of the decoder: its time, how late, and the level expected after it.
struct TPicture {
  double Pts;
  double Late;
  L Expect;
};

// Keyframes seen Spacing seconds apart (0: none seen yet).
TCatchUp WithKeyframesEvery(double spacing) {
  TCatchUp catchUp;
  if (spacing > 0) {
    catchUp.PacketTaken(true, 0, kNoSound);
    catchUp.PacketTaken(true, spacing, kNoSound);
  }
  return catchUp;
}

// N pictures 20 ms apart from Pts on, each Late behind, all at the level Expect.
std::vector<TPicture> Steady(double pts, int n, double late, L expect) {
  std::vector<TPicture> run;
  for (int i = 0; i < n; ++i) run.push_back({pts + 0.02 * i, late, expect});
  return run;
}

std::vector<TPicture> Joined(std::initializer_list<std::vector<TPicture>> runs) {
  std::vector<TPicture> all;
  for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

TEST(CatchUp, PicturesLeadToTheirLevelAndLevelsComeBackOnlyAfterThePatience) {
  struct TCase {
    std::string Name;
    double KeyframeSpacing;
    bool SoundEnded;
    std::vector<TPicture> Pictures;
  } const cases[] = {
      {"on time or a little late: everything decoded", 1, false,
       {{0.00, -0.03, L::Full}, {0.02, 0.0, L::Full}, {0.04, 0.03, L::Full}}},
      {"each threshold passed takes its level at once; the skip waits for the try", 1, false,
       Joined({{{0.00, 0.04, L::NoLoopFilter}, {0.02, 0.08, L::NoNonRef}},
               Steady(0.04, 24, 0.16, L::NoNonRef), Steady(0.52, 1, 0.16, L::ToKeyframe)})},
      // A start or a seek whose first pictures come out late: leaving out the
      // frames nothing refers to is tried first, and catching up within the
      // try means no picture is skipped.
      {"hopeless at first, then caught up: no skip", 1, false,
       Joined({Steady(0, 10, 0.45, L::NoNonRef), Steady(0.2, 20, 0.1, L::NoNonRef), Steady(0.6, 50, 0.0, L::NoNonRef)})},
      {"hopeless and staying so: the keyframe after the try", 1, false,
       Joined({Steady(0, 25, 0.5, L::NoNonRef), Steady(0.5, 1, 0.5, L::ToKeyframe)})},
      {"no lower level while behind: a level is not given back for being less late", 1, false,
       Joined({Steady(0, 1, 0.1, L::NoNonRef), Steady(0.02, 200, 0.05, L::NoNonRef)})},
      // Keyframes 8 s apart: a skip would freeze the picture that long.
      {"keyframes far apart: no skip while the sound plays", 8, false,
       {{0.00, 0.5, L::NoNonRef}, {0.02, 0.9, L::NoNonRef}}},
      {"keyframes far apart: once the sound has ended, the pictures behind it go", 8, true,
       {{0.00, 0.5, L::ToKeyframe}}},
      {"spacing not known yet: the skip is tried", 0, false,
       Joined({Steady(0, 25, 0.5, L::NoNonRef), Steady(0.5, 1, 0.5, L::ToKeyframe)})},
      // 2 s of pictures ahead of the sound give back one level; the next
      // needs as long again. A picture not ahead starts the count anew.
      {"levels given back one by one after the patience", 1, false,
       Joined({Steady(0, 1, 0.1, L::NoNonRef), Steady(0.02, 99, -0.01, L::NoNonRef),
               Steady(2.03, 1, -0.01, L::NoLoopFilter), Steady(2.05, 99, -0.01, L::NoLoopFilter),
               Steady(4.05, 2, -0.01, L::Full)})},
      {"a picture not ahead of the sound restarts the patience", 1, false,
       Joined({Steady(0, 1, 0.04, L::NoLoopFilter), Steady(0.02, 90, -0.01, L::NoLoopFilter),
               Steady(1.82, 1, 0.0, L::NoLoopFilter), Steady(1.84, 100, -0.01, L::NoLoopFilter),
               Steady(3.87, 1, -0.01, L::Full)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCatchUp catchUp = WithKeyframesEvery(c.KeyframeSpacing);
    for (const TPicture& p : c.Pictures) {
      ASSERT_EQ(catchUp.PictureOut(p.Late, p.Pts, c.SoundEnded), p.Expect) << "picture at " << p.Pts;
      ASSERT_EQ(catchUp.Level(), p.Expect);
    }
  }
}

// A level given back and taken again soon after: the machine could not carry
// it, and the next try waits twice as long, up to a bound. Given back and
// kept for long, the patience stays.
TEST(CatchUp, ALevelTakenBackSoonDoublesThePatience) {
  TCatchUp catchUp = WithKeyframesEvery(1);
  double pts = 0;
  // Behind, then ahead until a level is given back; returns when it was.
  const auto backAfter = [&](double late) {
    catchUp.PictureOut(late, pts, false);
    const L before = catchUp.Level();
    const double start = pts;
    while (catchUp.Level() == before && pts < start + 100) catchUp.PictureOut(-0.01, pts += 0.02, false);
    return pts - start;
  };
  EXPECT_NEAR(backAfter(0.04), TCatchUp::kPatience, 0.05);
  EXPECT_EQ(catchUp.Level(), L::Full);
  EXPECT_NEAR(backAfter(0.04), 2 * TCatchUp::kPatience, 0.05) << "taken again at once: twice the patience";
  // Kept for longer than twice the patience: taking it again later is no
  // sign of too early a return.
  pts += 3 * catchUp.Patience();
  EXPECT_NEAR(backAfter(0.04), 2 * TCatchUp::kPatience, 0.05);
  EXPECT_NEAR(backAfter(0.04), 4 * TCatchUp::kPatience, 0.05);
  for (int i = 0; i < 10; ++i) backAfter(0.04);
  EXPECT_EQ(catchUp.Patience(), TCatchUp::kMostPatience);
  // A seek starts at full quality and keeps what was learnt.
  catchUp.PictureOut(0.1, pts += 0.02, false);
  catchUp.Restart();
  EXPECT_EQ(catchUp.Level(), L::Full);
  EXPECT_EQ(catchUp.Patience(), TCatchUp::kMostPatience);
}

// Skipping to a keyframe: every packet is passed over until a keyframe the
// sound has not reached; decoding resumes there without the frames nothing
// refers to. A stream whose keyframe does not come is not skipped for ever.
TEST(CatchUp, TheSkipPassesOverPacketsUntilAKeyframeAheadOfTheSound) {
  struct TPacket {
    bool Key;
    double Pts;
    double Sound;
    TPacketVerdict Expect;
  };
  constexpr auto kSkip = TPacketVerdict::Skip;
  constexpr auto kDecode = TPacketVerdict::Decode;
  struct TCase {
    std::string Name;
    double KeyframeSpacing;
    std::vector<TPacket> Packets;
  } const cases[] = {
      {"the keyframe ahead of the sound ends the skip", 1,
       {{false, 2.1, 2.3, kSkip}, {false, 2.5, 2.3, kSkip}, {true, 3.0, 2.4, kDecode}, {false, 3.1, 2.4, kDecode}}},
      {"a keyframe the sound has passed is skipped as well", 1,
       {{true, 2.0, 2.3, kSkip}, {false, 2.5, 2.4, kSkip}, {true, 3.0, 2.5, kDecode}}},
      {"without a sound to measure by, the first keyframe ends it", 1,
       {{false, 2.1, kNoSound, kSkip}, {true, 2.0, kNoSound, kDecode}}},
      {"no keyframe within twice the longest skip: decoding goes on", 0,
       {{false, 10.0, 10.0, kSkip},
        {false, 10.0 + 2 * TCatchUp::kLongestSkip - 0.1, 15.0, kSkip},
        {false, 10.0 + 2 * TCatchUp::kLongestSkip + 0.1, 15.0, kDecode}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCatchUp catchUp = WithKeyframesEvery(c.KeyframeSpacing);
    ASSERT_EQ(catchUp.PictureOut(0.5, 2.0 - TCatchUp::kTryBeforeSkip, false), L::NoNonRef);
    ASSERT_EQ(catchUp.PictureOut(0.5, 2.0, false), L::ToKeyframe);
    for (const TPacket& p : c.Packets) {
      EXPECT_EQ(catchUp.PacketTaken(p.Key, p.Pts, p.Sound), p.Expect) << "packet at " << p.Pts;
      EXPECT_EQ(catchUp.Level(), p.Expect == kSkip ? L::ToKeyframe : L::NoNonRef) << "packet at " << p.Pts;
    }
  }
  // Not skipping, every packet is decoded and the keyframes tell their spacing.
  TCatchUp catchUp;
  for (const double pts : {0.0, 0.5, 1.5, 2.0, 2.5})
    EXPECT_EQ(catchUp.PacketTaken(pts == 0.0 || pts == 2.0, pts, 5.0), kDecode);
  EXPECT_EQ(catchUp.KeyframeSpacing(), 2.0);
}

TEST(CatchUp, EachLevelSetsTheDecoderFieldsAndNeverLowersTheHostsOwn) {
  struct TCase {
    L Level;
    int UsualLoopFilter, UsualFrames;
    AVDiscard LoopFilter, Frames;
  } const cases[] = {
      {L::Full, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT},
      {L::NoLoopFilter, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_ALL, AVDISCARD_DEFAULT},
      {L::NoNonRef, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_ALL, AVDISCARD_NONREF},
      {L::ToKeyframe, AVDISCARD_DEFAULT, AVDISCARD_DEFAULT, AVDISCARD_ALL, AVDISCARD_NONREF},
      // The host's own settings: kept at full quality, never lowered by a level.
      {L::Full, AVDISCARD_NONREF, AVDISCARD_BIDIR, AVDISCARD_NONREF, AVDISCARD_BIDIR},
      {L::NoNonRef, AVDISCARD_NONREF, AVDISCARD_NONKEY, AVDISCARD_ALL, AVDISCARD_NONKEY},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Level));
    const TSkipSettings s = SkipSettingsFor(c.Level, c.UsualLoopFilter, c.UsualFrames);
    EXPECT_EQ(s.LoopFilter, c.LoopFilter);
    EXPECT_EQ(s.Frames, c.Frames);
  }
}

}  // namespace
