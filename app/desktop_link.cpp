#include "app/desktop_link.h"

#include <cstdlib>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>
#include <cmath>

#include "app/player_form.h"
#include "app/screensaver_inhibitor.h"
#include "app/track_bar.h"
#include "engine/probe/av_probe.h"

namespace kst {

namespace {

// A position this near the seek target is the target.
constexpr std::int64_t kSeekReachedUs = 50'000;

}  // namespace

TDesktopLink::TDesktopLink(TfrmPlayer& window, QDBusConnection bus)
    : window_(window),
      screenSaver_(std::make_unique<TScreenSaverInhibitor>(bus)),
      mpris_(std::make_unique<TMprisService>(bus, *this)) {}

TDesktopLink::~TDesktopLink() = default;

void TDesktopLink::FileOpened(std::int64_t durationUs) {
  TFileStreamInfo info;
  TMediaProbe& probe = window_.Player().Probe();
  probe.GetFileStreamInfo(info);
  const std::string url = probe.FileName();
  const QString name = url.empty() ? QString() : QFile::decodeName(url.c_str());
  const QFileInfo file(name);
  track_ = {};
  track_.Number = ++opened_;
  track_.Title = info.Title.empty() ? file.fileName() : QString::fromStdString(info.Title);
  track_.Artist = QString::fromStdString(info.Author);
  track_.Album = QString::fromStdString(info.Album);
  track_.LengthUs = durationUs > 0 ? durationUs : 0;
  track_.Url = file.isFile() ? QUrl::fromLocalFile(file.absoluteFilePath()).toString() : name;
  seekTarget_.reset();
}

void TDesktopLink::StateChanged() {
  // A picture on screen that plays: the screen stays on. Sound alone does not
  // keep it on.
  screenSaver_->Hold(MprisStatus() == msPlaying && window_.Player().VideoStreamIndex() >= 0 &&
                     !window_.Player().DisableDisplay);
  mpris_->Changed();
}

void TDesktopLink::PositionArrived(std::int64_t positionUs) {
  if (!seekTarget_) return;
  // Pictures still in flight report the place the seek left; the first one
  // nearer the target than that is the seek carried out (a precise seek lands
  // on the target, a picture of a slow video may start a little before or
  // after it). From then on the position runs on from there.
  const std::int64_t toTarget = std::llabs(positionUs - *seekTarget_);
  if (toTarget < kSeekReachedUs || toTarget < std::llabs(positionUs - positionAtSeek_)) seekTarget_.reset();
}

IMprisTarget::TStatus TDesktopLink::MprisStatus() const {
  // The pause button's caption is the window's own state (see player_form.h).
  if (!window_.Player().Opened()) return msStopped;
  const QString caption = window_.btnPause->text();
  if (caption == "Pause") return msPlaying;
  if (caption == "Continue") return msPaused;
  return msStopped;
}

std::int64_t TDesktopLink::MprisPositionUs() const {
  if (!window_.Player().Opened()) return 0;
  // A seek made while paused shows no new position until playback goes on,
  // and a picture shown as the pause began may still report the old place:
  // the client hears where it asked to be until a position there arrives.
  if (seekTarget_ && std::llabs(window_.Position() - *seekTarget_) >= kSeekReachedUs) return *seekTarget_;
  return std::max<std::int64_t>(window_.Position(), 0);
}

double TDesktopLink::MprisVolume() const { return window_.TrackBar2->value() / 128.0; }

void TDesktopLink::MprisSetVolume(double volume) {
  if (!std::isfinite(volume)) return;
  window_.TrackBar2->setValue(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 128.0)));
}

double TDesktopLink::MprisRate() const { return window_.Player().Speed(); }

// Through the window, so its menu marks the speed and the picture tells it.
void TDesktopLink::MprisSetRate(double rate) { window_.ChangeSpeed(rate); }

void TDesktopLink::MprisPlay() {
  switch (MprisStatus()) {
    case msPaused:
      window_.Player().PauseResume();
      break;
    case msStopped:
      // As the "Play" button: the last file again (an open under way plays
      // once it is open).
      if (!window_.LastFile().isEmpty() && !window_.Player().Opening()) window_.Timer1Timer();
      break;
    case msPlaying:
      break;
  }
}

void TDesktopLink::MprisPause() {
  if (MprisStatus() == msPlaying) window_.Player().Pause();
}

void TDesktopLink::MprisStop() {
  if (window_.Player().Opened() || window_.Player().Opening()) window_.btnStopClick();
}

void TDesktopLink::MprisSeekTo(std::int64_t positionUs) {
  if (!window_.Player().Opened()) return;
  window_.Player().Seek(positionUs);
  seekTarget_ = positionUs;
  positionAtSeek_ = window_.Position();
  mpris_->Seeked(positionUs);
}

// The window's playlist (player_playlist.cpp).
bool TDesktopLink::MprisCanGoNext() const { return window_.Playlist().HasNext(); }
bool TDesktopLink::MprisCanGoPrevious() const { return window_.Playlist().HasPrevious(); }
void TDesktopLink::MprisNext() { window_.PlayNextEntry(); }
void TDesktopLink::MprisPrevious() { window_.PlayPreviousEntry(); }

void TDesktopLink::MprisRaise() {
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

void TDesktopLink::MprisQuit() { window_.close(); }

}  // namespace kst
