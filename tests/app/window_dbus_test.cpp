// The window on a session bus of its own (the program runs inside
// dbus-run-session): a client drives it through MPRIS 2 and hears its
// signals, and a fake org.freedesktop.ScreenSaver records the inhibits.
// The client and the fake use connections of their own, so every call goes
// through the bus daemon; calls are asynchronous and the test keeps Qt's
// event loop running while the window answers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QUrl>

#include "app/desktop_link.h"
#include "app/screensaver_inhibitor.h"
#include "app/track_bar.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Args;
using test::OpenAndWait;
using test::TTestWindow;
using test::WaitFor;

const char* const kService = "org.mpris.MediaPlayer2.kestrune";
const char* const kPath = "/org/mpris/MediaPlayer2";
const char* const kPlayer = "org.mpris.MediaPlayer2.Player";

// What the desktop's screen saver would be told.
class TFakeScreenSaver : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  explicit TFakeScreenSaver(QObject* object) : QDBusAbstractAdaptor(object) {}
  QStringList Calls;  // "Inhibit <cookie>", "UnInhibit <cookie>"

 public Q_SLOTS:
  uint Inhibit(const QString& application, const QString& reason) {
    Calls << "Inhibit " + QString::number(++cookie_);
    Application = application;
    Reason = reason;
    return cookie_;
  }
  void UnInhibit(uint cookie) { Calls << "UnInhibit " + QString::number(cookie); }

 public:
  QString Application, Reason;

 private:
  uint cookie_ = 0;
};

// The signals a client hears.
class TSignalRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QVariantMap> Changed;  // PropertiesChanged of the player interface
  QList<qlonglong> Seeked;
  // The PlaybackStatus values announced, in order.
  QStringList Statuses() const {
    QStringList statuses;
    for (const QVariantMap& map : Changed)
      if (map.contains("PlaybackStatus")) statuses << map.value("PlaybackStatus").toString();
    return statuses;
  }

 public Q_SLOTS:
  void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == kPlayer) Changed << changed;
  }
  void OnSeeked(qlonglong position) { Seeked << position; }
};

class WindowDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no QApplication";
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run inside dbus-run-session)";
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client"));
    fake_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "saver"));
    ASSERT_TRUE(client_->isConnected() && fake_->isConnected());
    saver_ = new TFakeScreenSaver(&saverObject_);
    ASSERT_TRUE(fake_->registerObject("/org/freedesktop/ScreenSaver", &saverObject_));
    ASSERT_TRUE(fake_->registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(client_->connect(kService, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", &signals_,
                                 SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_->connect(kService, kPath, kPlayer, "Seeked", &signals_, SLOT(OnSeeked(qlonglong))));
  }
  void TearDown() override {
    if (fake_) {
      fake_->unregisterService("org.freedesktop.ScreenSaver");
      fake_->unregisterObject("/org/freedesktop/ScreenSaver");
      QDBusConnection::disconnectFromBus("saver");
    }
    if (client_) QDBusConnection::disconnectFromBus("client");
  }

  // A method of the player interface, answered while the event loop runs.
  QDBusMessage Call(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kPlayer, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = client_->asyncCall(call, 5000);
    EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); }, 6s)) << method.toStdString();
    return pending.reply();
  }
  QVariant Property(const QString& name, const char* interface = kPlayer) {
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(interface) << name;
    QDBusPendingCall pending = client_->asyncCall(get, 5000);
    EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); }, 6s)) << name.toStdString();
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  void SetProperty(const QString& name, const QVariant& value) {
    QDBusMessage set = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Set");
    set << QString(kPlayer) << name << QVariant::fromValue(QDBusVariant(value));
    QDBusPendingCall pending = client_->asyncCall(set, 5000);
    EXPECT_TRUE(WaitFor([&] { return pending.isFinished(); }, 6s)) << name.toStdString();
  }
  bool WaitStatus(const QString& status) {
    return WaitFor([&] { return Property("PlaybackStatus").toString() == status; });
  }
  static QString Fixture(const char* name) { return QString::fromStdString(test::Fixture(name)); }

  std::unique_ptr<QDBusConnection> client_, fake_;
  QObject saverObject_;
  TFakeScreenSaver* saver_ = nullptr;
  TSignalRecorder signals_;
};

TEST_F(WindowDbusTest, AClientDrivesThePlayerAndTheScreenSaverFollowsTheVideo) {
  auto w = std::make_unique<TTestWindow>(Args(), false);
  w->show();
  ASSERT_TRUE(client_->interface()->isServiceRegistered(kService));
  EXPECT_EQ(Property("Identity", "org.mpris.MediaPlayer2").toString(), "Kestrune");
  EXPECT_EQ(Property("PlaybackStatus").toString(), "Stopped");
  EXPECT_FALSE(Property("CanGoNext").toBool());
  EXPECT_FALSE(Property("CanGoPrevious").toBool());

  // metadata.mkv: title, artist and album tags, 2 s, with a video.
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("metadata.mkv"))) << w->Player().LastError();
  ASSERT_TRUE(WaitStatus("Playing"));
  const QVariantMap metadata = qdbus_cast<QVariantMap>(Property("Metadata"));
  EXPECT_EQ(metadata.value("xesam:title").toString(), "Kestrune Test");
  EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{"Kestrune Artist"});
  EXPECT_EQ(metadata.value("xesam:album").toString(), "Kestrune Album");
  EXPECT_NEAR(metadata.value("mpris:length").toLongLong(), 2'000'000, 100'000);
  EXPECT_EQ(metadata.value("xesam:url").toString(),
            QUrl::fromLocalFile(QFileInfo(Fixture("metadata.mkv")).absoluteFilePath()).toString());
  const QDBusObjectPath track = qvariant_cast<QDBusObjectPath>(metadata.value("mpris:trackid"));
  EXPECT_TRUE(Property("CanSeek").toBool());
  ASSERT_TRUE(WaitFor([&] { return saver_->Calls == QStringList{"Inhibit 1"}; }))
      << saver_->Calls.join(',').toStdString();
  EXPECT_EQ(saver_->Application, "Kestrune");

  Call("Pause");
  ASSERT_TRUE(WaitStatus("Paused"));
  EXPECT_EQ(w->btnPause->text(), "Continue");
  ASSERT_TRUE(WaitFor([&] { return saver_->Calls.size() == 2; })) << saver_->Calls.join(',').toStdString();
  EXPECT_EQ(saver_->Calls.last(), "UnInhibit 1");

  // A precise seek to 1.2 s while paused: the position and the Seeked signal say so.
  Call("SetPosition", {QVariant::fromValue(track), qlonglong{1'200'000}});
  ASSERT_TRUE(WaitFor([&] { return std::llabs(Property("Position").toLongLong() - 1'200'000) < 50'000; }))
      << Property("Position").toLongLong();
  ASSERT_TRUE(WaitFor([&] { return !signals_.Seeked.isEmpty(); }));
  EXPECT_EQ(signals_.Seeked.last(), 1'200'000);
  // A stale track id changes nothing.
  Call("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/kestrune/track/999")), qlonglong{0}});
  EXPECT_EQ(signals_.Seeked.size(), 1);

  // Playing on from there.
  const std::int64_t pausedAt = w->Position();
  Call("PlayPause");
  ASSERT_TRUE(WaitStatus("Playing"));
  ASSERT_TRUE(WaitFor([&] { return w->Position() != pausedAt; }));
  EXPECT_GE(w->Position(), 1'150'000);
  // Once there, Position runs on with the file instead of holding the target.
  ASSERT_TRUE(WaitFor([&] { return w->Position() >= 1'500'000; }));
  EXPECT_GE(Property("Position").toLongLong(), 1'500'000);
  ASSERT_TRUE(WaitFor([&] { return saver_->Calls.size() == 3; })) << saver_->Calls.join(',').toStdString();
  Call("Stop");
  ASSERT_TRUE(WaitStatus("Stopped"));
  ASSERT_TRUE(WaitFor([&] { return saver_->Calls.size() == 4; })) << saver_->Calls.join(',').toStdString();
  EXPECT_EQ(saver_->Calls, QStringList({"Inhibit 1", "UnInhibit 1", "Inhibit 2", "UnInhibit 2"}));
  EXPECT_TRUE(WaitFor([&] { return signals_.Statuses().endsWith("Stopped"); }));
  EXPECT_EQ(signals_.Statuses(), QStringList({"Playing", "Paused", "Playing", "Stopped"}));

  // Sound alone does not hold the screen saver; the volume goes both ways.
  ASSERT_TRUE(OpenAndWait(*w, Fixture("audio_s16.wav"))) << w->Player().LastError();
  ASSERT_TRUE(WaitStatus("Playing"));
  EXPECT_EQ(qdbus_cast<QVariantMap>(Property("Metadata")).value("xesam:title").toString(), "audio_s16.wav");
  SetProperty("Volume", 0.5);
  EXPECT_EQ(w->TrackBar2->value(), 64);
  w->TrackBar2->setValue(128);
  EXPECT_DOUBLE_EQ(Property("Volume").toDouble(), 1.0);
  EXPECT_EQ(saver_->Calls.size(), 4);

  // A video playing when the window goes: the inhibit is handed back.
  ASSERT_TRUE(OpenAndWait(*w, Fixture("av_h264_aac.mp4"))) << w->Player().LastError();
  ASSERT_TRUE(WaitFor([&] { return w->Desktop().ScreenSaver().Held(); })) << saver_->Calls.join(',').toStdString();
  EXPECT_EQ(saver_->Calls.size(), 5);
  w.reset();
  ASSERT_TRUE(WaitFor([&] { return saver_->Calls.size() == 6; })) << saver_->Calls.join(',').toStdString();
  EXPECT_EQ(saver_->Calls.last(), "UnInhibit 3");
  EXPECT_FALSE(client_->interface()->isServiceRegistered(kService));
}

// Rate is the speed: set within MinimumRate..MaximumRate (clamped), heard
// back as PropertiesChanged, marked in the window's Speed menu; 0 pauses.
// With a playlist, Next and Previous play its entries; CanGoNext and
// CanGoPrevious follow the entry playing, announced as they change.
TEST_F(WindowDbusTest, NextAndPreviousGoThroughThePlaylist) {
  const QString first = Fixture("window_seek.mp4"), second = Fixture("long_gop.mkv");
  auto w = std::make_unique<TTestWindow>(Args({first, second}), false);
  w->show();
  const auto playing = [&](const QString& file) {
    return WaitFor([&] { return w->Player().Opened() && w->LastFile() == file &&
                            Property("PlaybackStatus").toString() == "Playing"; }, 15s);
  };
  ASSERT_TRUE(playing(first));
  EXPECT_TRUE(Property("CanGoNext").toBool());
  EXPECT_FALSE(Property("CanGoPrevious").toBool());
  signals_.Changed.clear();
  Call("Next");
  ASSERT_TRUE(playing(second));
  EXPECT_FALSE(Property("CanGoNext").toBool());
  EXPECT_TRUE(Property("CanGoPrevious").toBool());
  // Each change was announced: the last word on each is the one now.
  ASSERT_TRUE(WaitFor([&] {
    QVariantMap last;
    for (const QVariantMap& map : signals_.Changed)
      for (auto it = map.cbegin(); it != map.cend(); ++it) last.insert(it.key(), it.value());
    return last.value("CanGoNext") == QVariant(false) && last.value("CanGoPrevious") == QVariant(true);
  }));
  // Nothing follows the last entry: Next leaves it playing.
  Call("Next");
  test::Pump(300ms);
  EXPECT_EQ(w->LastFile(), second);
  EXPECT_EQ(w->Playlist().Current(), 1);
  Call("Previous");
  ASSERT_TRUE(playing(first));
  const QString kept = w->PlaylistFileName();
  w.reset();
  QFile::remove(kept);
}

TEST_F(WindowDbusTest, RateSetsTheSpeedWithinItsRange) {
  auto w = std::make_unique<TTestWindow>(Args(), false);
  w->show();
  EXPECT_DOUBLE_EQ(Property("MinimumRate").toDouble(), 0.25);
  EXPECT_DOUBLE_EQ(Property("MaximumRate").toDouble(), 4.0);
  EXPECT_DOUBLE_EQ(Property("Rate").toDouble(), 1.0);
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("demo.mkv"))) << w->Player().LastError();
  ASSERT_TRUE(WaitStatus("Playing"));

  struct TCase {
    double Asked, Speed;
  } const cases[] = {{2, 2}, {10, 4}, {0.1, 0.25}, {1.5, 1.5}, {-1, 1.5}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Asked);
    SetProperty("Rate", c.Asked);
    EXPECT_DOUBLE_EQ(w->Player().Speed(), c.Speed);
    EXPECT_DOUBLE_EQ(Property("Rate").toDouble(), c.Speed);
    for (QAction* item : w->SpeedItems) EXPECT_EQ(item->isChecked(), item->data().toDouble() == c.Speed);
  }
  // Each change was announced once, with the speed it came to (after the
  // first announcement of all the properties, at 1).
  QList<double> rates;
  EXPECT_TRUE(WaitFor([&] {
    rates.clear();
    for (const QVariantMap& map : signals_.Changed)
      if (map.contains("Rate")) rates << map.value("Rate").toDouble();
    return rates == QList<double>({1, 2, 4, 0.25, 1.5});
  })) << [&] {
    QStringList heard;
    for (const double rate : rates) heard << QString::number(rate);
    return heard.join(',').toStdString();
  }();

  SetProperty("Rate", 0.0);
  EXPECT_TRUE(WaitStatus("Paused"));
  EXPECT_DOUBLE_EQ(w->Player().Speed(), 1.5);
  w->Player().Stop(true);
}

}  // namespace
}  // namespace kst

#include "window_dbus_test.moc"
