#include "engine/probe/chapter_list.h"

#include <algorithm>
#include <limits>

#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// TIME in microseconds from START_US; kNoTime when the file gives no usable
// time (none, or a time base no one can divide by). A damaged file's absurd
// values saturate instead of overflowing.
std::int64_t Microseconds(std::int64_t time, AVRational timeBase, std::int64_t startUs) {
  if (time == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return kNoTime;
  const std::int64_t us = ff::av_rescale_q(time, timeBase, AVRational{1, AV_TIME_BASE});
  if (us == AV_NOPTS_VALUE) return kNoTime;  // the rescale overflowed
  std::int64_t out = 0;
  if (__builtin_sub_overflow(us, startUs, &out)) return us < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(out, 0);
}

}  // namespace

std::vector<TChapter> ReadChapters(const AVFormatContext& input, std::int64_t startUs) {
  std::vector<TChapter> list;
  for (unsigned i = 0; i < input.nb_chapters; ++i) {
    const AVChapter* chapter = input.chapters[i];
    if (!chapter) continue;
    TChapter item;
    item.StartUs = Microseconds(chapter->start, chapter->time_base, startUs);
    if (item.StartUs == kNoTime) continue;
    item.EndUs = Microseconds(chapter->end, chapter->time_base, startUs);
    const AVDictionaryEntry* title = ff::av_dict_get(chapter->metadata, "title", nullptr, 0);
    if (title && title->value) item.Title = title->value;
    // A title is one line of text wherever it shows (a menu, a report line,
    // a terminal, where an escape would act): control characters are blanks.
    for (char& c : item.Title)
      if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
    list.push_back(std::move(item));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const TChapter& a, const TChapter& b) { return a.StartUs < b.StartUs; });
  std::int64_t fileEndUs = kNoTime;
  if (input.duration != AV_NOPTS_VALUE && input.duration > 0) {
    // The duration counts from the start already.
    fileEndUs = input.duration;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    TChapter& item = list[i];
    item.Index = static_cast<int>(i);
    if (item.EndUs != kNoTime && item.EndUs > item.StartUs) continue;
    if (i + 1 < list.size()) {
      item.EndUs = list[i + 1].StartUs;
    } else {
      item.EndUs = fileEndUs != kNoTime && fileEndUs > item.StartUs ? fileEndUs : item.StartUs;
    }
  }
  return list;
}

int ChapterAt(const std::vector<TChapter>& chapters, std::int64_t positionUs) {
  if (positionUs < 0) return -1;
  int at = -1;
  for (const TChapter& chapter : chapters) {
    if (chapter.StartUs > positionUs) break;
    at = chapter.Index;
  }
  return at;
}

int NextChapter(const std::vector<TChapter>& chapters, std::int64_t positionUs) {
  // Without a position yet, playback is at the file's start.
  const int next = ChapterAt(chapters, std::max<std::int64_t>(positionUs, 0)) + 1;
  return next < static_cast<int>(chapters.size()) ? next : -1;
}

int PreviousChapter(const std::vector<TChapter>& chapters, std::int64_t positionUs) {
  const int at = ChapterAt(chapters, positionUs);
  if (at < 0) return -1;
  if (positionUs - chapters[static_cast<std::size_t>(at)].StartUs >= kChapterRestartUs) return at;
  return at > 0 ? at - 1 : 0;
}

}  // namespace kst
