// TDesktopLink: the window's ties to the desktop session: the MPRIS 2 media
// player on the session bus and the screen saver inhibit while a video plays.
// The window tells it when a file opened and when the playing state changed
// (after its own widgets have followed); it drives the window through the
// window's public controls and component. No session bus: it does nothing.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QDBusConnection>

#include "app/mpris_adaptor.h"

namespace kst {

class TfrmPlayer;
class TScreenSaverInhibitor;

class TDesktopLink : public IMprisTarget {
 public:
  TDesktopLink(TfrmPlayer& window, QDBusConnection bus);
  ~TDesktopLink() override;

  // From the file-open handler: the probe describes the new file.
  void FileOpened(std::int64_t durationUs);
  // The state, the volume or the speed changed.
  void StateChanged();
  // The window heard a new position (after its own widgets followed).
  void PositionArrived(std::int64_t positionUs);

  const TMprisService& Mpris() const { return *mpris_; }
  const TScreenSaverInhibitor& ScreenSaver() const { return *screenSaver_; }

  // ---- IMprisTarget
  TStatus MprisStatus() const override;
  std::int64_t MprisPositionUs() const override;
  TTrack MprisTrack() const override { return track_; }
  double MprisVolume() const override;
  void MprisSetVolume(double volume) override;
  double MprisRate() const override;
  void MprisSetRate(double rate) override;
  void MprisPlay() override;
  void MprisPause() override;
  void MprisStop() override;
  void MprisSeekTo(std::int64_t positionUs) override;
  bool MprisCanGoNext() const override;
  bool MprisCanGoPrevious() const override;
  void MprisNext() override;
  void MprisPrevious() override;
  void MprisRaise() override;
  void MprisQuit() override;

 private:
  TfrmPlayer& window_;
  TTrack track_;
  int opened_ = 0;  // files opened so far: the track numbers
  // The last seek asked for until a position there arrives, and the
  // position reported when it was asked.
  std::optional<std::int64_t> seekTarget_;
  std::int64_t positionAtSeek_ = 0;
  std::unique_ptr<TScreenSaverInhibitor> screenSaver_;
  std::unique_ptr<TMprisService> mpris_;
};

}  // namespace kst
