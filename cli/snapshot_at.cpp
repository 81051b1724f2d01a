#include "cli/snapshot_at.h"

#include <cerrno>
#include <cstring>

#include "engine/util/text_helpers.h"

namespace {

// How often the paused player is looked at, and how long it may take to
// settle on the picture on screen before the slot's picture is taken anyway.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kSettleLimit = std::chrono::seconds(5);

}  // namespace

TSnapshotAt::TSnapshotAt(double seconds, std::string fileName, TConsole& console)
    : targetUs_(static_cast<std::int64_t>(seconds * 1000000.0 + 0.5)), fileName_(std::move(fileName)), console_(console) {}

void TSnapshotAt::Position(kst::TCustomPlayer& player, std::int64_t positionUs) {
  lastPositionUs_ = positionUs;
  if (phase_ != kWaiting || positionUs < targetUs_ || player.VideoStreamIndex() < 0) return;
  std::int64_t pictureUs = 0;
  const kst::TBitmap& picture = player.CurrentPicture(pictureUs);
  if (picture.Empty()) return;  // the wait loop settles it
  Write(picture, pictureUs);
}

void TSnapshotAt::Write(const kst::TBitmap& picture, std::int64_t pictureUs) {
  phase_ = kDone;
  if (picture.Empty()) {
    console_.PrintError("play: no picture to write at " + kst::TimeToText(targetUs_));
  } else if (!picture.SaveToBMP(fileName_)) {
    // Nothing is left behind: the writer removes what it had begun.
    const std::string reason = std::strerror(errno);
    console_.PrintError("play: cannot write " + fileName_ + ": " + reason);
  } else {
    succeeded_ = true;
    console_.PrintLine("snapshot: " + kst::TimeToText(pictureUs) + " " + fileName_);
  }
}

void TSnapshotAt::Poll(kst::TCustomPlayer& player, std::chrono::steady_clock::time_point& next) {
  const auto now = std::chrono::steady_clock::now();
  if (phase_ == kWaiting) {
    if (lastPositionUs_ == kst::kNoValue || lastPositionUs_ < targetUs_) return;
    // A position comes before the first picture is on screen (the video
    // clock starts with the file): a time before that picture waits for it.
    if (player.VideoStreamIndex() >= 0 && player.GetStatistics().PicturesShown == 0) {
      if (now + kPollInterval < next) next = now + kPollInterval;
      return;
    }
    player.Pause();
    pausedAt_ = now;
    phase_ = kPaused;
  }
  if (phase_ != kPaused) return;
  std::int64_t pictureUs = 0;
  kst::TBitmap& picture = player.CurrentPicture(pictureUs);
  // The picture on screen is the one asked for when it is the one last
  // reported, or the first at or after the time (a time before the first
  // picture, whose position is not reported again while paused).
  const bool wanted = pictureUs == lastPositionUs_ || pictureUs >= targetUs_;
  if (!wanted && now - pausedAt_ < kSettleLimit) {
    if (now + kPollInterval < next) next = now + kPollInterval;
    return;
  }
  Write(picture, pictureUs);
  player.PauseResume();
}
