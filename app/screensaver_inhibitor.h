// TScreenSaverInhibitor: keeps the screen saver away while a video plays,
// through the desktop's org.freedesktop.ScreenSaver service on the session
// bus (Inhibit gives a cookie, UnInhibit hands it back). Calls are sent
// without waiting, so a slow or missing service never holds the window; with
// no bus or no service nothing happens. User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QDBusConnection>
#include <QObject>

namespace kst {

class TScreenSaverInhibitor : public QObject {
 public:
  explicit TScreenSaverInhibitor(QDBusConnection bus, QObject* parent = nullptr);
  // Hands an inhibit still held back.
  ~TScreenSaverInhibitor() override;

  // Hold: the screen saver should stay away (a video plays); false lets it be.
  void Hold(bool hold);
  // Whether an inhibit is held or asked for.
  bool Holding() const { return wanted_; }
  // Whether the service has given the cookie of an inhibit now held.
  bool Held() const { return cookie_.has_value(); }

 private:
  void Inhibit();
  void UnInhibit();

  QDBusConnection bus_;
  bool wanted_ = false;
  bool asking_ = false;  // an Inhibit call waits for its cookie
  std::optional<std::uint32_t> cookie_;
};

}  // namespace kst
