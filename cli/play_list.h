// The files the play command goes through: the command line's files, lists
// (.m3u, .m3u8, .pls) and folders made into one playlist, the loop the
// options ask for, and the "[2/5]" the console shows while a list plays.
#pragma once

#include <string>
#include <vector>

#include "playlist/playlist.h"

struct TPlayOptions;

class TConsolePlaylist {
 public:
  // Expands the options' inputs; each one that gave nothing is told on
  // standard error (the others play).
  explicit TConsolePlaylist(const TPlayOptions& options);

  kst::TPlaylist& List() { return list_; }
  const kst::TPlaylist& List() const { return list_; }
  // More than one entry: each is announced and counted on the status line.
  bool Counted() const { return list_.Count() > 1; }
  // "[2/5] " for the current entry of a counted list; empty otherwise.
  std::string Counter() const;
  // The line printed as an entry begins: "playing: [2/5] name".
  std::string StartLine() const;

 private:
  kst::TPlaylist list_;
};
