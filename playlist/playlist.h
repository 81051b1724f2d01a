// TPlaylist: the list a front end plays through: its entries, the one
// playing, what comes next or before, the loop mode, and the user's edits
// (remove, move). Plain data: the owner calls it on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "playlist/playlist_entry.h"

namespace kst {

enum class TPlaylistLoop { None, List, File };

class TPlaylist {
 public:
  static constexpr int kNone = -1;

  const std::vector<TPlaylistEntry>& Entries() const { return entries_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  const TPlaylistEntry& Entry(int index) const { return entries_.at(static_cast<std::size_t>(index)); }

  // Entries go to the end; the current entry stays as it is.
  void Add(std::vector<TPlaylistEntry> entries);
  // Drops every entry; nothing is current.
  void Clear();
  // The whole list at once, Current marked (kNone, or out of range: none).
  void Assign(std::vector<TPlaylistEntry> entries, int current);

  // The entry playing (kNone: none, or it was removed).
  int Current() const { return currentGone_ ? kNone : current_; }
  // Index in range, or kNone.
  void SetCurrent(int index);

  TPlaylistLoop Loop() const { return loop_; }
  void SetLoop(TPlaylistLoop loop) { loop_ = loop; }

  // What follows the current entry: when it played to its end (Ended: loop
  // File plays it again) or when the user asks for the next one (the file
  // loop is passed over). Loop List goes from the last back to the first.
  // kNone: nothing follows. With nothing current, the first entry (or the
  // one that took the place of a removed current entry).
  int NextIndex(bool ended) const;
  // The entry before the current one (loop List: the last before the first).
  int PreviousIndex() const;
  bool HasNext() const { return NextIndex(false) != kNone; }
  bool HasPrevious() const { return PreviousIndex() != kNone; }

  // Removes the entry at Index (out of range: nothing). Removing the current
  // entry leaves none current; the next is then the one that followed it.
  void Remove(int index);
  // Moves the entry at From to To (both in range), the others closing up;
  // the current mark goes with its entry.
  void Move(int from, int to);

 private:
  std::vector<TPlaylistEntry> entries_;
  int current_ = kNone;
  // The current entry was removed: current_ is where the one after it is now.
  bool currentGone_ = false;
  TPlaylistLoop loop_ = TPlaylistLoop::None;
};

}  // namespace kst
