// The chapters of an open input as plain values, read once at open: the
// component keeps the list, so a query or a chapter jump never touches an
// input that may be closing. Also the rules that find a chapter by position.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrune/types.h"

struct AVFormatContext;

namespace kst {

// The input's chapters in order of start, with times counted from StartUs
// (the time line's start: the times Position() and Seek() use). A chapter
// without an end of its own ends where the next one starts, or where the
// file ends. Chapters whose times cannot be read are left out; control
// characters in a title become spaces.
std::vector<TChapter> ReadChapters(const AVFormatContext& input, std::int64_t startUs);

// The chapter playing at PositionUs: the last one that starts at or before
// it; -1 before the first, without chapters, or without a position (-1).
int ChapterAt(const std::vector<TChapter>& chapters, std::int64_t positionUs);

// How far into a chapter "previous" goes back to its own start rather than
// to the chapter before it: pressed soon after a chapter began, the user
// means the one before.
inline constexpr std::int64_t kChapterRestartUs = 2'000'000;

// Where "next" and "previous" go from PositionUs: a chapter's index, or -1
// when there is none that way (past the last; before the first).
int NextChapter(const std::vector<TChapter>& chapters, std::int64_t positionUs);
int PreviousChapter(const std::vector<TChapter>& chapters, std::int64_t positionUs);

}  // namespace kst
