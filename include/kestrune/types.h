// The plain types the component's settings, events and queries use. None of
// them carries a media library's type: a host needs no FFmpeg, SDL or libass
// headers to use them.
#pragma once

#include <cstdint>
#include <string>

#include "kestrune/export.h"

namespace kst {

// What OnState reports.
enum TPlayState { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };
enum TLogType { ltInfo = 0, ltError = 1 };
// Where a seek lands. smPrecise: on the target itself (the decoders run on
// from the keyframe before it and drop what lies before). smKeyframe: on the
// keyframe at or before the target, faster for scrubbing.
enum TSeekMode { smPrecise = 0, smKeyframe = 1 };
// How pictures follow the sound. scPerPicture: each picture is shown when the
// sound heard at that instant reaches its time. scFrameThreshold: the clock
// moves once per device buffer and a picture's delay is corrected only once
// it is a whole frame off (the classic timing, for hosts that want it).
enum TSyncCorrection { scPerPicture = 0, scFrameThreshold = 1 };
// How pictures are scaled to the window and the snapshot.
enum TScaler { skFastBilinear = 0, skBilinear = 1, skBicubic = 2, skPoint = 3, skArea = 4, skLanczos = 5 };
using TAudioVolume = std::uint8_t;  // 0..128
// An X11 window id; 0 lets the component open a window of its own.
using TWindowHandle = std::uintptr_t;

// The kinds of stream a file plays, one of each at a time.
enum class TStreamKind { Audio = 0, Video = 1, Subtitle = 2 };

// One stream of the open file, as the track menus show it.
struct TStreamInfo {
  int Index = -1;  // the index the stream setters take
  TStreamKind Kind = TStreamKind::Audio;
  std::string Codec;     // the decoder's short name ("h264", "aac", "subrip")
  std::string Language;  // as the file tags it ("eng"); empty without one
  std::string Title;     // the file's title for the stream; empty without one
  int Channels = 0;      // audio: channels; 0 otherwise
  int SampleRate = 0;    // audio: samples per second; 0 otherwise
  int Width = 0;         // video: the coded picture size; 0 otherwise
  int Height = 0;
  bool FromFile = false;  // a subtitle file beside the input, not one of its own streams
};

// A subtitle file beside the input, offered as a stream.
struct TExternalTrack {
  int Index = -1;        // its stream index (after the input's own streams)
  std::string FileName;  // without its folder
  std::string Language;  // from a suffix such as film.en.srt; empty without one
};

// A chapter of the open file, as the file marks it (Matroska, MP4...).
// Times are microseconds from the file's start, as Position() and Seek()
// count them.
struct TChapter {
  int Index = -1;  // its place in the list, from 0, in order of start
  std::int64_t StartUs = 0;
  // Where the file ends it; without an end of its own, where the next one
  // starts or the file ends.
  std::int64_t EndUs = 0;
  // The file's "title" for it (UTF-8, control characters as spaces); empty
  // without one.
  std::string Title;
};

// File-level facts of the open input.
struct TFileStreamInfo {
  std::int64_t StartTime = -1;  // microseconds; -1: the file has none
  std::int64_t Duration = -1;   // microseconds; -1: the file has none
  std::int32_t BitRate = -1;    // bits per second; 0: the file has none
  std::int64_t TimeStamp = -1;  // seconds since 1970-01-01 00:00 UTC; 0: none
  std::int32_t Year = -1;       // 0: none
  std::int32_t Track = -1;      // 0: none
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// What the engine did with one file. Durations are milliseconds; -1 means
// "not yet".
struct TStatistics {
  std::uint64_t PicturesDecoded = 0;
  std::uint64_t PicturesShown = 0;
  // Shown at the minimum timer because they were already due (or overdue).
  std::uint64_t PicturesLate = 0;
  // Skipped because they were already late against the sound (not shown).
  std::uint64_t PicturesDropped = 0;
  int DecoderThreads = 0;  // the video decoder's threads (0: no video)
  // A/V error of each shown picture: its pts minus the master clock.
  std::uint64_t AvCount = 0;
  double AvMeanMs = 0;        // of the absolute value
  double AvSignedMeanMs = 0;  // > 0: pictures ahead of the master clock
  double AvP95Ms = 0;         // of the absolute value, 0.1 ms resolution
  double AvMaxMs = 0;         // of the absolute value
  // Audio callbacks that found no data while playing.
  std::uint64_t Underruns = 0;
  std::uint64_t VideoPackets = 0;
  std::uint64_t AudioPackets = 0;
  std::uint64_t SubtitlePackets = 0;
  std::uint64_t Seeks = 0;
  double LastSeekMs = -1;  // seek request -> first picture of the new position shown
  // The last precise seek: the time stamp of the picture it landed on (ms
  // from the file's start, the picture's own, before it is shown at the
  // target) and the time spent decoding the pictures before it.
  double LastSeekLandedMs = -1;
  double LastSeekDropMs = -1;
  double OpenMs = -1;  // Open returning -> first picture shown
};

// "key=value key=value ..." on one line.
KESTRUNE_API std::string FormatStatistics(const TStatistics& s);

}  // namespace kst
