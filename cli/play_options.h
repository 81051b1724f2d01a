// The command line of kestrune-cli play: what it asks for, and its help.
#pragma once

#include <optional>
#include <string>
#include <utility>

struct TPlayOptions {
  bool Headless = false;
  bool NoAudio = false;
  bool NoVideo = false;
  bool NoDisplay = false;
  bool Mute = false;
  bool Stats = false;
  bool Subtitles = false;
  bool NoKeys = false;
  std::optional<bool> StatusLine;  // --status / --no-status; else: is standard output a terminal
  std::optional<int> Volume;
  std::optional<double> SeekSeconds;
  std::optional<int> AudioStream;
  std::optional<int> SubtitleStream;
  std::string SubtitleFile;  // --sub-file: offered after the file's own and turned on
  int SubtitleDelayMs = 0;
  double Speed = 1;    // --speed, 0.25..4
  int AudioDelayMs = 0;  // --audio-delay: the sound this much later (negative: earlier)
  std::optional<std::pair<double, double>> ABLoopSeconds;  // --ab-loop A B, B after A
  std::optional<double> QuitAfterSeconds;
  std::optional<double> SnapshotSeconds;
  std::string SnapshotFile;
  std::string LibraryDir;
  std::string FileName;  // "-" is standard input
};

// Nothing when playback is to start; otherwise the exit code to end with
// (the help or the complaint has been printed).
std::optional<int> ParsePlayArgs(int argc, char** argv, TPlayOptions& options);
