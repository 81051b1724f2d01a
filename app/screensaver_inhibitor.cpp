#include "app/screensaver_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kst {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

}  // namespace

TScreenSaverInhibitor::TScreenSaverInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

TScreenSaverInhibitor::~TScreenSaverInhibitor() {
  // The service also drops the inhibits of a client that leaves the bus.
  if (cookie_) UnInhibit();
}

void TScreenSaverInhibitor::Hold(bool hold) {
  if (hold == wanted_) return;
  wanted_ = hold;
  if (!bus_.isConnected()) return;
  if (hold && !cookie_ && !asking_) Inhibit();
  if (!hold && cookie_) UnInhibit();
  // An Inhibit still on its way is handed back when its cookie comes.
}

void TScreenSaverInhibitor::Inhibit() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
  call << QStringLiteral("Kestrune") << QStringLiteral("Playing a video");
  asking_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    asking_ = false;
    const QDBusPendingReply<std::uint32_t> reply = *done;
    if (reply.isError()) return;  // no screen saver service: nothing to hold
    cookie_ = reply.value();
    if (!wanted_) UnInhibit();
  });
}

void TScreenSaverInhibitor::UnInhibit() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
  call << static_cast<uint>(*cookie_);
  cookie_.reset();
  bus_.send(call);
}

}  // namespace kst
