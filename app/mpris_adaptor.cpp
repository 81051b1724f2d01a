/*
 * Publishes the player on D-Bus as an MPRIS object and translates between bus calls and the
 * IMprisTarget interface. Property reads and method calls arrive at the adaptors, which ask the
 * target afresh and keep no playback state of their own. In the other direction the service
 * compares a snapshot of the properties with the one last announced and signals the difference. A
 * non-empty service name marks a complete registration, and the destructor and both notifications
 * do nothing without it.
 */
#include "app/mpris_adaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kst {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

}  // namespace

TMprisRoot::TMprisRoot(QObject* object, IMprisTarget& target) : QDBusAbstractAdaptor(object), target_(target) {}

TMprisPlayer::TMprisPlayer(QObject* object, IMprisTarget& target) : QDBusAbstractAdaptor(object), target_(target) {}

QString TMprisPlayer::PlaybackStatus() const {
  switch (target_.MprisStatus()) {
    case IMprisTarget::msPlaying:
      return QStringLiteral("Playing");
    case IMprisTarget::msPaused:
      return QStringLiteral("Paused");
    case IMprisTarget::msStopped:
      break;
  }
  return QStringLiteral("Stopped");
}

QDBusObjectPath TMprisPlayer::TrackId() const {
  const IMprisTarget::TTrack track = target_.MprisTrack();
  if (track.Number == 0) return QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack");
  // The number changes at every open, so a file opened again gets a new path and SetPosition can
  // tell a request meant for the earlier one.
  return QDBusObjectPath("/org/kestrune/track/" + QString::number(track.Number));
}

QVariantMap TMprisPlayer::Metadata() const {
  const IMprisTarget::TTrack track = target_.MprisTrack();
  QVariantMap map;
  map.insert("mpris:trackid", QVariant::fromValue(TrackId()));
  if (track.Number == 0) return map;
  map.insert("xesam:title", track.Title);
  if (!track.Artist.isEmpty()) map.insert("xesam:artist", QStringList{track.Artist});
  if (!track.Album.isEmpty()) map.insert("xesam:album", track.Album);
  // QtDBus sends qlonglong as a 64-bit integer; std::int64_t may be long, another C++ type, hence
  // the cast.
  if (track.LengthUs > 0) map.insert("mpris:length", static_cast<qlonglong>(track.LengthUs));
  map.insert("xesam:url", track.Url);
  return map;
}

void TMprisPlayer::PlayPause() {
  if (target_.MprisStatus() == IMprisTarget::msPlaying)
    target_.MprisPause();
  else
    target_.MprisPlay();
}

void TMprisPlayer::SetRate(double rate) {
  // NaN has to go here, as std::clamp gives no usable result for it.
  if (!std::isfinite(rate) || rate < 0) return;
  if (rate == 0) {
    target_.MprisPause();
    return;
  }
  target_.MprisSetRate(std::clamp(rate, kMinimumRate, kMaximumRate));
}

void TMprisPlayer::Seek(qlonglong offsetUs) {
  const IMprisTarget::TTrack track = target_.MprisTrack();
  if (track.Number == 0 || track.LengthUs <= 0) return;
  // The client's offset may be any 64-bit number: the sum saturates instead
  // of wrapping round to the other end.
  const std::int64_t position = target_.MprisPositionUs();
  // Each check moves the offset to the limit's side, where the subtraction cannot overflow. At
  // position 5000000 an offset of -8000000 gives -3000000, which the clamp below turns into 0.
  std::int64_t target = 0;
  if (offsetUs > 0 && position > std::numeric_limits<std::int64_t>::max() - offsetUs)
    target = std::numeric_limits<std::int64_t>::max();
  else if (offsetUs < 0 && position < std::numeric_limits<std::int64_t>::min() - offsetUs)
    target = std::numeric_limits<std::int64_t>::min();
  else
    target = position + offsetUs;
  // Past the end is the next track, of which there is none: the end.
  target_.MprisSeekTo(std::clamp<std::int64_t>(target, 0, track.LengthUs));
}

// Unlike Seek, nothing is clamped: in a track of 60000000 µs, 60000001 is dropped.
void TMprisPlayer::SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
  const IMprisTarget::TTrack track = target_.MprisTrack();
  // A stale track id, or a position outside the track, is ignored.
  if (trackId != TrackId() || positionUs < 0 || positionUs > track.LengthUs) return;
  target_.MprisSeekTo(positionUs);
}

TMprisService::TMprisService(QDBusConnection bus, IMprisTarget& target, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  // The adaptors are children of object_, which deletes them, and must exist before registerObject
  // exports them.
  new TMprisRoot(&object_, target);
  player_ = new TMprisPlayer(&object_, target);
  if (!bus_.registerObject(kPath, &object_)) return;
  QString name = QStringLiteral("org.mpris.MediaPlayer2.kestrune");
  if (!bus_.registerService(name)) {
    name += ".instance" + QString::number(QCoreApplication::applicationPid());
    if (!bus_.registerService(name)) {
      // With service_ still empty the destructor would skip this, so it is undone here.
      bus_.unregisterObject(kPath);
      return;
    }
  }
  service_ = name;
}

TMprisService::~TMprisService() {
  if (!Registered()) return;
  bus_.unregisterService(service_);
  bus_.unregisterObject(kPath);
}

void TMprisService::Changed() {
  if (!Registered()) return;
  // Position is left out: clients read it when needed and learn of jumps through Seeked.
  const QVariantMap now{{"PlaybackStatus", player_->PlaybackStatus()},
                        {"Metadata", player_->Metadata()},
                        {"Volume", player_->Volume()},
                        {"Rate", player_->Rate()},
                        {"CanSeek", player_->CanSeek()},
                        {"CanGoNext", player_->CanGoNext()},
                        {"CanGoPrevious", player_->CanGoPrevious()}};
  QVariantMap changed;
  // On the first call last_ is empty, so each lookup yields an invalid QVariant and every property
  // is sent.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (last_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  last_ = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The empty list is for properties invalidated without a value; here the new values travel
  // along.
  signal << QString(kPlayerInterface) << changed << QStringList();
  bus_.send(signal);
}

void TMprisService::Seeked(std::int64_t positionUs) {
  // QtDBus relays an adaptor's signal to the bus, so emitting it is enough.
  if (Registered()) emit player_->Seeked(positionUs);
}

}  // namespace kst
