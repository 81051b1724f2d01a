// Kestrune: the program entry. One window, one player.
#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/player_form.h"

int main(int argc, char** argv) {
  // The engine draws into an X window: under Wayland the window goes through XWayland.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  // Only the video panel needs an X window of its own; without this Qt gives
  // one to every sibling of it too.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestrune");
  QApplication::setDesktopFileName("kestrune");
  kst::LoadResources();
  QApplication::setWindowIcon(QIcon(":/kestrune.png"));
  // One style sheet stands in for a skin.
  if (QFile sheet(":/kestrune.qss"); sheet.open(QIODevice::ReadOnly))
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));

  kst::TfrmPlayer window(QApplication::arguments());
  window.show();
  return app.exec();
}
