// The component's chapters: the list read at open (player_core.cpp) and the
// jumps between them.
#include <chrono>

#include "engine/player/player_core.h"
#include "engine/probe/chapter_list.h"

namespace kst {

namespace {

// A chapter jump whose picture has not come by then (an input that cannot
// seek never shows it) no longer counts as where playback is.
constexpr auto kChapterJumpShows = std::chrono::seconds(1);

}  // namespace

std::vector<TChapter> TPlayerCore::Chapters() const {
  std::lock_guard guard(playbackGuard_);
  return chapters_;
}

int TPlayerCore::CurrentChapter() const {
  std::lock_guard guard(playbackGuard_);
  return ChapterAt(chapters_, Position());
}

bool TPlayerCore::SeekChapter(int index) {
  THoldEvents hold(events_);
  // A jump is a seek: the queued file waits for the end that comes after it.
  std::lock_guard lock(queueMutex_);
  std::lock_guard guard(playbackGuard_);
  if (!playback_ || index < 0 || index >= static_cast<int>(chapters_.size())) return false;
  fileEnded_ = false;
  chapterJumpUs_ = chapters_[static_cast<std::size_t>(index)].StartUs;
  chapterJumpAt_ = std::chrono::steady_clock::now();
  playback_->Seek(chapterJumpUs_, smPrecise);
  return true;
}

int TPlayerCore::StepChapter(bool forward) {
  int index = -1;
  {
    std::lock_guard guard(playbackGuard_);
    if (!playback_) return -1;
    const bool jumping =
        chapterJumpUs_ >= 0 && std::chrono::steady_clock::now() - chapterJumpAt_ < kChapterJumpShows;
    const std::int64_t from = jumping ? chapterJumpUs_ : Position();
    index = forward ? NextChapter(chapters_, from) : PreviousChapter(chapters_, from);
  }
  return SeekChapter(index) ? index : -1;
}

}  // namespace kst
