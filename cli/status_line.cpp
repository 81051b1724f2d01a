/*
 * Builds the one-line playback status from a set of playback values. FormatStatus makes the head
 * and the tail first, since their lengths tell how many columns are left for the bar between them.
 * TStatusStats keeps the former totals between calls and fills in the A/V error and picture counts
 * that FormatStatus prints when Stats is set.
 */
#include "cli/status_line.h"

#include <algorithm>
#include <cstdio>

#include "engine/util/text_helpers.h"

namespace {

// Each text is five characters wide, so what follows keeps its column when the state changes.
const char* StatusStateName(kst::TPlayState state) {
  switch (state) {
    case kst::psPlay:
    case kst::psResume: return "Play ";
    case kst::psPause: return "Pause";
    case kst::psStep: return "Step ";
    case kst::psStop: return "Stop ";
    case kst::psEnd: return "End  ";
  }
  return "?    ";
}

// Room for the bar's inside below this is not worth a bar.
constexpr int kSmallestBar = 10;

std::string Bar(double done, int inside) {
  std::string bar = "[";
  // Rounds to the nearest cell: 0.5 of 10 gives 5, drawn as four '=' and a '>'. The clamp keeps a
  // position past the duration inside the bar, and a full bar has no '>'.
  const int filled = static_cast<int>(std::clamp(done, 0.0, 1.0) * inside + 0.5);
  for (int i = 0; i < inside; ++i) bar += i < filled ? (i + 1 == filled && filled < inside ? '>' : '=') : ' ';
  return bar + "]";
}

}  // namespace

std::string FormatStatus(const TStatusInfo& info, int columns) {
  std::string head = StatusStateName(info.State);
  const std::int64_t position = info.PositionUs == kst::kNoValue ? 0 : std::max<std::int64_t>(info.PositionUs, 0);
  head += " " + kst::TimeToText(position);
  if (info.DurationUs > 0) head += " / " + kst::TimeToText(info.DurationUs);

  char tail[160];
  std::string rest;
  if (info.Chapters > 0) {
    if (info.Chapter >= 0)
      std::snprintf(tail, sizeof tail, "ch %d/%d ", info.Chapter + 1, info.Chapters);
    else
      std::snprintf(tail, sizeof tail, "ch -/%d ", info.Chapters);
    rest = tail;
  }
  // Adding 64, half of 128, rounds to the nearest percent. The six spaces are as wide as " muted",
  // so muting does not resize the bar.
  std::snprintf(tail, sizeof tail, "vol %3d%%%s", (info.Volume * 100 + 64) / 128, info.Mute ? " muted" : "      ");
  rest += tail;
  std::snprintf(tail, sizeof tail, " %gx", info.Speed);
  rest += tail;
  if (info.AudioDelayMs != 0) {
    std::snprintf(tail, sizeof tail, " audio %+d ms", info.AudioDelayMs);
    rest += tail;
  }
  if (info.LoopAUs >= 0)
    rest += " A-B " + kst::TimeToText(info.LoopAUs) + "-" + (info.LoopBUs >= 0 ? kst::TimeToText(info.LoopBUs) : "");
  if (info.Stats) {
    if (info.HaveAvError)
      std::snprintf(tail, sizeof tail, " A/V %+.1f ms", info.AvErrorMs);
    else
      std::snprintf(tail, sizeof tail, " A/V -");
    rest += tail;
    std::snprintf(tail, sizeof tail, " late %llu dropped %llu", static_cast<unsigned long long>(info.LatePictures),
                  static_cast<unsigned long long>(info.DroppedPictures));
    rest += tail;
  }

  const int room = columns - 1;
  // head + " " + bar + " " + rest, the bar taking what is left.
  const int inside = room - static_cast<int>(head.size() + rest.size()) - 4;
  std::string line = head + " ";
  if (info.DurationUs > 0 && inside >= kSmallestBar)
    line += Bar(static_cast<double>(position) / static_cast<double>(info.DurationUs), inside) + " ";
  line += rest;
  // The cut takes the end of the line, so state and position are the last to go on a narrow
  // terminal.
  if (room > 0 && static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
  return line;
}

void TStatusStats::Update(const kst::TStatistics& totals, TStatusInfo& info) {
  info.LatePictures = totals.PicturesLate;
  info.DroppedPictures = totals.PicturesDropped;
  // Mean times count gives back the sum, so two sums differ by the new pictures alone: 2 ms over
  // 10, then 3 ms over 20, gives (60 - 20) / 10 = 4 ms. With no new pictures the former error
  // stays in info.
  const double sumMs = totals.AvSignedMeanMs * static_cast<double>(totals.AvCount);
  if (totals.AvCount > lastCount_) {
    info.AvErrorMs = (sumMs - lastSumMs_) / static_cast<double>(totals.AvCount - lastCount_);
    info.HaveAvError = true;
  }
  lastCount_ = totals.AvCount;
  lastSumMs_ = sumMs;
}
