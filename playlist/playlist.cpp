/*
 * Keeps a list of entries with a mark on the one playing, and works out which index plays next or
 * before. Edits shift the mark so that it stays with its entry. When the marked entry is removed,
 * the mark becomes a gap: the index where the following entry now stands, which may equal the
 * count. Next and previous are then worked out from that gap until a new current entry is set.
 */
#include "playlist/playlist.h"

#include <algorithm>
#include <iterator>

namespace kst {

void TPlaylist::Add(std::vector<TPlaylistEntry> entries) {
  entries_.insert(entries_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void TPlaylist::Clear() {
  entries_.clear();
  current_ = kNone;
  currentGone_ = false;
}

void TPlaylist::Assign(std::vector<TPlaylistEntry> entries, int current) {
  entries_ = std::move(entries);
  currentGone_ = false;
  SetCurrent(current);
}

void TPlaylist::SetCurrent(int index) {
  current_ = index >= 0 && index < Count() ? index : kNone;
  currentGone_ = false;
}

int TPlaylist::NextIndex(bool ended) const {
  if (entries_.empty()) return kNone;
  if (current_ == kNone) return 0;
  // After a removal current_ already points at the follower, so it is returned without adding one.
  // Removing index 2 of three leaves current_ at 2, equal to Count(): nothing follows unless the
  // list loops.
  if (currentGone_) {
    if (current_ < Count()) return current_;
    return loop_ == TPlaylistLoop::List ? 0 : kNone;
  }
  if (ended && loop_ == TPlaylistLoop::File) return current_;
  if (current_ + 1 < Count()) return current_ + 1;
  return loop_ == TPlaylistLoop::List ? 0 : kNone;
}

int TPlaylist::PreviousIndex() const {
  if (entries_.empty() || current_ == kNone) return kNone;
  if (current_ > 0) return current_ - 1;
  // The first entry, or a removed one's place at the start.
  return loop_ == TPlaylistLoop::List ? Count() - 1 : kNone;
}

void TPlaylist::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  entries_.erase(entries_.begin() + index);
  if (current_ == kNone) return;
  if (index < current_) {
    --current_;
  } else if (index == current_ && !currentGone_) {
    currentGone_ = true;
  }
  if (entries_.empty()) Clear();
}

void TPlaylist::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
  TPlaylistEntry moved = std::move(entries_[static_cast<std::size_t>(from)]);
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, std::move(moved));
  if (current_ == kNone || currentGone_) {
    // A removed entry's place: the entries around it shift the same way.
    if (currentGone_) {
      // With the gap at 2, moving entry 0 to 2 leaves one entry before it, so the gap becomes 1.
      if (from < current_ && to >= current_) --current_;
      else if (from >= current_ && to < current_) ++current_;
    }
    return;
  }
  if (current_ == from)
    current_ = to;
  else if (from < current_ && to >= current_)
    --current_;
  else if (from > current_ && to <= current_)
    ++current_;
}

}  // namespace kst
