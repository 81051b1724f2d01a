// An input's chapters as the component lists them (contexts built by hand:
// out of order, without ends, before the start, damaged), and the rules that
// find the chapter at a position and where next and previous go.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "engine/probe/chapter_list.h"
#include "probe/probe_test_support.h"
#include "support/test_support.h"

namespace kst {
namespace {

// One second in microseconds, the unit of the StartUs, EndUs and PositionUs values below. Raw
// chapter times count in their own time base instead.
constexpr std::int64_t kS = 1'000'000;
constexpr AVRational kMs = {1, 1000};

// Start and End count in units of TimeBase, so with the default of 1/1000 a Start of 5000 means 5
// s. A null Title sets no metadata entry, and such a chapter is expected back with an empty title.
struct TRawChapter {
  std::int64_t Start;
  std::int64_t End;
  const char* Title = nullptr;
  AVRational TimeBase = kMs;
};

// A context holding Chapters as a demultiplexer leaves them; the context
// frees them.
test::AllocatedContextPtr WithChapters(const std::vector<TRawChapter>& chapters, std::int64_t durationUs) {
  test::AllocatedContextPtr context = test::AllocContext("chapters");
  context->duration = durationUs;
  // The array and the chapters must come from libavutil's allocator, because freeing the context
  // releases them with the matching free.
  context->chapters = static_cast<AVChapter**>(ff::av_mallocz(chapters.size() * sizeof(AVChapter*)));
  for (const TRawChapter& raw : chapters) {
    auto* chapter = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    // The count grows together with the filled slots, so the context never claims a chapter that
    // is still null. The id on the next line is therefore 1-based.
    context->chapters[context->nb_chapters++] = chapter;
    chapter->id = context->nb_chapters;
    chapter->start = raw.Start;
    chapter->end = raw.End;
    chapter->time_base = raw.TimeBase;
    if (raw.Title) ff::av_dict_set(&chapter->metadata, "title", raw.Title, 0);
  }
  return context;
}

struct TWant {
  std::int64_t StartUs;
  std::int64_t EndUs;
  std::string Title;
};

TEST(ChapterList, ReadsTimesFromTheStartInOrderOfStart) {
  ASSERT_NO_FATAL_FAILURE(test::LoadSystemLibraries());
  struct Case {
    const char* What;
    std::vector<TRawChapter> Chapters;
    std::int64_t StartUs;
    std::int64_t DurationUs;
    std::vector<TWant> Want;
  };
  constexpr std::int64_t kNone = AV_NOPTS_VALUE;
  // About 4.6e18. In a time base of 1/1 that is seconds, and turning it into microseconds would
  // need about 4.6e24, far beyond 64 bits.
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max() / 2;
  // In the first case the file starts at 1 s, so A's 1000 to 5000 ms become 0 to 4 s. B starts at
  // 5 - 1 = 4 s and, having no end, runs to the next start, 9 - 1 = 8 s. The last has neither end
  // nor successor and takes the duration, 10 s, which already counts from the file's start.
  const Case cases[] = {
      {"out of order, ends missing, the file starting at 1 s",
       {{5000, kNone, "B"}, {1000, 5000, "A"}, {9000, kNone}},
       1 * kS,
       10 * kS,
       {{0, 4 * kS, "A"}, {4 * kS, 8 * kS, "B"}, {8 * kS, 10 * kS, ""}}},
      {"an end before the start is no end",
       {{0, 2000, "A"}, {2000, 1000, "B"}},
       0,
       3 * kS,
       {{0, 2 * kS, "A"}, {2 * kS, 3 * kS, "B"}}},
      {"a nanosecond time base; the last ends at its start without a duration",
       {{1'480'000'000, kNone, "x", {1, 1'000'000'000}}},
       0,
       kNone,
       {{1'480'000, 1'480'000, "x"}}},
      {"before the file's start: at 0",
       {{500, 2000, "early"}},
       1 * kS,
       kNone,
       {{0, 1 * kS, "early"}}},
      {"no time, a time base of 0, an overflowing time: left out",
       {{kNone, 1000, "none"}, {0, 1000, "zero base", {1, 0}}, {kHuge, kNone, "huge", {1, 1}}, {3000, 4000, "kept"}},
       0,
       5 * kS,
       {{3 * kS, 4 * kS, "kept"}}},
      {"a title with line ends and an escape: one line, inert",
       {{0, 1000, "two\r\nlines\x1b[2J"}},
       0,
       kNone,
       {{0, 1 * kS, "two  lines [2J"}}},
      {"none", {}, 0, 5 * kS, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    test::AllocatedContextPtr context = WithChapters(c.Chapters, c.DurationUs);
    const std::vector<TChapter> got = ReadChapters(*context, c.StartUs);
    // Fatal, because the loop below indexes Want by the size of the result.
    ASSERT_EQ(got.size(), c.Want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("chapter " + std::to_string(i));
      // Index is the place in the finished list, not the raw one: "kept" is the fourth raw chapter
      // but gets index 0 once the three before it are left out.
      EXPECT_EQ(got[i].Index, static_cast<int>(i));
      EXPECT_EQ(got[i].StartUs, c.Want[i].StartUs);
      EXPECT_EQ(got[i].EndUs, c.Want[i].EndUs);
      EXPECT_EQ(got[i].Title, c.Want[i].Title);
    }
  }
}

TEST(ChapterList, FindsTheChapterAtAPositionAndTheNextAndPreviousOnes) {
  // Each chapter lasts 10 s whatever follows it, so in the late list the first one (5 to 15 s)
  // overlaps the second, which starts at 10 s. A position of 10 s or more there would belong to
  // both.
  const auto list = [](std::initializer_list<std::int64_t> starts) {
    std::vector<TChapter> chapters;
    for (const std::int64_t start : starts)
      chapters.push_back({static_cast<int>(chapters.size()), start, start + 10 * kS, ""});
    return chapters;
  };
  const std::vector<TChapter> fromZero = list({0, 10 * kS, 20 * kS});
  const std::vector<TChapter> late = list({5 * kS, 10 * kS});
  struct Case {
    const char* What;
    const std::vector<TChapter>& Chapters;
    std::int64_t PositionUs;
    // Indexes into Chapters, with -1 for no such chapter.
    int At, Next, Previous;
  };
  // Previous returns to the chapter before while the position is less than kChapterRestartUs into
  // the current one, and to the current one's start from that mark on. The first chapter has none
  // before it, so it restarts. A position of -1 lies in no chapter, yet next treats it as the
  // file's start: it skips a chapter beginning at 0 and gives 1, but gives 0 when the first begins
  // at 5 s.
  const Case cases[] = {
      {"no position yet: at the start", fromZero, -1, -1, 1, -1},
      {"the first's start: it restarts", fromZero, 0, 0, 1, 0},
      {"1 s into the second: back to the first", fromZero, 11 * kS, 1, 2, 0},
      {"just short of the restart mark", fromZero, 10 * kS + kChapterRestartUs - 1, 1, 2, 0},
      {"at the restart mark: the same one's start", fromZero, 10 * kS + kChapterRestartUs, 1, 2, 1},
      {"in the last: no next", fromZero, 25 * kS, 2, -1, 2},
      {"past the last one's end: still the last", fromZero, 40 * kS, 2, -1, 2},
      {"before the first", late, 1 * kS, -1, 0, -1},
      {"no position, the first later", late, -1, -1, 0, -1},
      {"on the first", late, 5 * kS, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ChapterAt(c.Chapters, c.PositionUs), c.At);
    EXPECT_EQ(NextChapter(c.Chapters, c.PositionUs), c.Next);
    EXPECT_EQ(PreviousChapter(c.Chapters, c.PositionUs), c.Previous);
  }
  const std::vector<TChapter> none;
  EXPECT_EQ(ChapterAt(none, 0), -1);
  EXPECT_EQ(NextChapter(none, 0), -1);
  EXPECT_EQ(PreviousChapter(none, 0), -1);
}

}  // namespace
}  // namespace kst
