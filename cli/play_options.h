// The command line of kestrune-cli play: what it asks for, and its help.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // --audio-lang, --sub-lang: ISO 639 codes in the order preferred; the
  // stream options above win over them.
  std::vector<std::string> AudioLanguages;
  std::vector<std::string> SubtitleLanguages;
  std::string SubtitleFile;  // --sub-file: offered after the file's own and turned on
  int SubtitleDelayMs = 0;
  double Speed = 1;    // --speed, 0.25..4
  int AudioDelayMs = 0;  // --audio-delay: the sound this much later (negative: earlier)
  std::optional<std::pair<double, double>> ABLoopSeconds;  // --ab-loop A B, B after A
  std::optional<double> QuitAfterSeconds;
  std::optional<double> SnapshotSeconds;
  std::string SnapshotFile;
  std::string LibraryDir;
  std::string FileName;  // the first of FileNames; "-" is standard input
  std::vector<std::string> FileNames;  // files, lists and folders, played in turn
  bool LoopList = false;  // --loop-list: from the last entry back to the first
  bool LoopFile = false;  // --loop-file: each entry again until a key moves on
};

// True when one of the inputs is standard input.
bool ReadsStandardInput(const TPlayOptions& options);

// Nothing when playback is to start; otherwise the exit code to end with
// (the help or the complaint has been printed).
std::optional<int> ParsePlayArgs(int argc, char** argv, TPlayOptions& options);
