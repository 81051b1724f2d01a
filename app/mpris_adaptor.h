// The player on the session bus as an MPRIS 2 media player: the desktop's
// media keys and "now playing" controls drive the window through it.
// TMprisService registers org.mpris.MediaPlayer2.kestrune (another instance
// running: ...kestrune.instance<pid>) with the object /org/mpris/MediaPlayer2,
// which carries two adaptors: TMprisRoot (org.mpris.MediaPlayer2) and
// TMprisPlayer (org.mpris.MediaPlayer2.Player). The window tells the service
// what changed; the service sends PropertiesChanged. No session bus: nothing
// is registered and the window plays as before. User-interface thread only.
#pragma once

#include <cstdint>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "kestrune/player.h"

namespace kst {

// What MPRIS asks of the window; TfrmPlayer answers.
class IMprisTarget {
 public:
  virtual ~IMprisTarget() = default;
  enum TStatus { msStopped, msPlaying, msPaused };
  virtual TStatus MprisStatus() const = 0;
  virtual std::int64_t MprisPositionUs() const = 0;
  // The open file's: title (the title tag, else the file name), artist,
  // album, length (µs, 0 unknown), URL, and a number new at every open.
  struct TTrack {
    QString Title, Artist, Album, Url;
    std::int64_t LengthUs = 0;
    int Number = 0;
  };
  virtual TTrack MprisTrack() const = 0;
  virtual double MprisVolume() const = 0;  // 0..1
  virtual void MprisSetVolume(double volume) = 0;
  // The playback speed, within TMprisPlayer's range (1: normal); a target
  // that does not change it plays at 1.
  virtual double MprisRate() const { return 1.0; }
  virtual void MprisSetRate(double) {}
  virtual void MprisPlay() = 0;
  virtual void MprisPause() = 0;
  virtual void MprisStop() = 0;
  // Seeks precisely to PositionUs (within the file).
  virtual void MprisSeekTo(std::int64_t positionUs) = 0;
  // The playlist's next and previous entries: whether there is one, and
  // playing it. A target without a list has neither.
  virtual bool MprisCanGoNext() const { return false; }
  virtual bool MprisCanGoPrevious() const { return false; }
  virtual void MprisNext() {}
  virtual void MprisPrevious() {}
  virtual void MprisRaise() = 0;
  virtual void MprisQuit() = 0;
};

class TMprisRoot : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  TMprisRoot(QObject* object, IMprisTarget& target);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Kestrune"); }
  QString DesktopEntry() const { return QStringLiteral("kestrune"); }
  // Files are opened in the window, not through the bus (OpenUri does nothing).
  QStringList SupportedUriSchemes() const { return {}; }
  QStringList SupportedMimeTypes() const { return {}; }

 public Q_SLOTS:
  void Raise() { target_.MprisRaise(); }
  void Quit() { target_.MprisQuit(); }

 private:
  IMprisTarget& target_;
};

class TMprisPlayer : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  TMprisPlayer(QObject* object, IMprisTarget& target);
  QString PlaybackStatus() const;
  // The component's speed range.
  static constexpr double kMinimumRate = TCustomPlayer::kMinSpeed;
  static constexpr double kMaximumRate = TCustomPlayer::kMaxSpeed;
  double Rate() const { return target_.MprisRate(); }
  // Clamped to the range; 0 pauses (the rate stays); a negative or
  // non-finite rate is ignored.
  void SetRate(double rate);
  double MinimumRate() const { return kMinimumRate; }
  double MaximumRate() const { return kMaximumRate; }
  QVariantMap Metadata() const;
  double Volume() const { return target_.MprisVolume(); }
  void SetVolume(double volume) { target_.MprisSetVolume(volume); }
  qlonglong Position() const { return target_.MprisPositionUs(); }
  bool CanGoNext() const { return target_.MprisCanGoNext(); }
  bool CanGoPrevious() const { return target_.MprisCanGoPrevious(); }
  bool CanPlay() const { return true; }
  bool CanPause() const { return true; }
  bool CanSeek() const { return target_.MprisTrack().LengthUs > 0; }
  bool CanControl() const { return true; }
  // The track id of Metadata's mpris:trackid.
  QDBusObjectPath TrackId() const;

 public Q_SLOTS:
  void PlayPause();
  void Play() { target_.MprisPlay(); }
  void Pause() { target_.MprisPause(); }
  void Stop() { target_.MprisStop(); }
  // Nothing happens when CanGoNext (CanGoPrevious) is false.
  void Next() { target_.MprisNext(); }
  void Previous() { target_.MprisPrevious(); }
  void Seek(qlonglong offsetUs);
  void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs);
  void OpenUri(const QString&) {}

 Q_SIGNALS:
  void Seeked(qlonglong positionUs);

 private:
  IMprisTarget& target_;
};

class TMprisService : public QObject {
 public:
  // Registers on Bus; Registered() tells whether that worked.
  TMprisService(QDBusConnection bus, IMprisTarget& target, QObject* parent = nullptr);
  ~TMprisService() override;
  bool Registered() const { return !service_.isEmpty(); }
  QString ServiceName() const { return service_; }
  // Sends PropertiesChanged for what differs from the last time.
  void Changed();
  // The window moved the position by itself (not a regular advance).
  void Seeked(std::int64_t positionUs);

 private:
  QDBusConnection bus_;
  QObject object_;  // the bus object that carries the adaptors
  TMprisPlayer* player_ = nullptr;
  QString service_;
  QVariantMap last_;  // the properties last announced
};

}  // namespace kst
