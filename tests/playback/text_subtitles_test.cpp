// The libass track on its own: what it blends into a flat grey picture at
// chosen track times. Text is rendered again only when it changes, so these
// times sit on both sides of each event's start and end, and inside a fade.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/binding/ass_stubs.h"
#include "engine/playback/external_subtitles.h"
#include "engine/playback/overlay.h"
#include "engine/playback/text_subtitles.h"
#include "support/test_support.h"

using namespace kst;

namespace {

constexpr int kGreyLuma = 126;

// How much brighter than the grey the picture got: the text's ink.
long InkAfterBlend(TTextSubtitles& text, TOverlay& picture, int ms) {
  std::memset(picture.Pixels[0], kGreyLuma, static_cast<std::size_t>(picture.Pitches[0]) * picture.Height);
  for (int p = 1; p < 3; ++p)
    std::memset(picture.Pixels[p], 128, static_cast<std::size_t>(picture.Pitches[p]) * ((picture.Height + 1) / 2));
  text.Blend(picture, ms / 1000.0);
  long ink = 0;
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const int luma = picture.Pixels[0][static_cast<std::ptrdiff_t>(y) * picture.Pitches[0] + x];
      if (luma > kGreyLuma) ink += luma - kGreyLuma;
    }
  return ink;
}

TEST(TextSubtitles, TextChangesExactlyAtEventEdgesAndWhileItFades) {
  kst::test::LoadSystemLibraries();
  ASSERT_TRUE(LoadAss("")) << AssLastError();
  TExternalSubtitle file;  // the default style
  file.Events = {{1000, 1000, "0,0,Default,,0,0,0,,KESTRUNE"}, {3000, 1000, "1,0,Default,,0,0,0,,{\\fad(800,0)}HHHH"}};
  TTextSubtitles text;
  ASSERT_TRUE(text.OpenExternal(file));
  const std::unique_ptr<TOverlay> picture = CreateOverlay(320, 240);
  ASSERT_TRUE(picture);

  EXPECT_EQ(InkAfterBlend(text, *picture, 500), 0);
  const long still = InkAfterBlend(text, *picture, 1000);
  EXPECT_GT(still, 0);
  EXPECT_EQ(InkAfterBlend(text, *picture, 1500), still);
  EXPECT_EQ(InkAfterBlend(text, *picture, 1999), still);
  EXPECT_EQ(InkAfterBlend(text, *picture, 2000), 0);
  EXPECT_EQ(InkAfterBlend(text, *picture, 2999), 0);
  // Fading in: each later picture brighter, none stuck at the first.
  const long early = InkAfterBlend(text, *picture, 3100);
  const long later = InkAfterBlend(text, *picture, 3500);
  EXPECT_GT(early, 0);
  EXPECT_GT(later, early);
  EXPECT_GT(InkAfterBlend(text, *picture, 3900), later);
  EXPECT_EQ(InkAfterBlend(text, *picture, 4000), 0);
  // Back before it (a seek): the still text again.
  EXPECT_EQ(InkAfterBlend(text, *picture, 1200), still);
}

}  // namespace
