// TfrmPlayer: the parts a desktop player has beyond the designed window:
// volume and mute remembered across runs, the recent files under the Open
// button, and the session bus (media keys through MPRIS, the screen saver).
#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

#include "app/desktop_link.h"
#include "app/player_form.h"
#include "app/player_settings.h"
#include "app/status_line.h"
#include "app/track_bar.h"

namespace kst {

void TfrmPlayer::CreateDesktopParts() {
  FSettings = std::make_unique<TPlayerSettings>();
  // The bars' own handlers hand the remembered values to the component.
  TrackBar2->setValue(FSettings->Volume());
  chkMute->setChecked(FSettings->Mute());
  FDesktop = std::make_unique<TDesktopLink>(*this, QDBusConnection::sessionBus());
  connect(TrackBar2, &QSlider::valueChanged, this, [this](int volume) {
    FSettings->SetVolume(volume);
    FDesktop->StateChanged();
  });
  connect(chkMute, &QCheckBox::toggled, this, [this](bool mute) { FSettings->SetMute(mute); });

  mnuRecent = new QMenu(this);
  mnuRecent->setObjectName("mnuRecent");
  btnOpen->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(btnOpen, &QWidget::customContextMenuRequested, this, [this] { ShowRecentMenu(); });
  auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  connect(key, &QShortcut::activated, this, [this] { ShowRecentMenu(); });
}

void TfrmPlayer::ShowRecentMenu() {
  mnuRecent->clear();
  const QStringList files = FSettings->RecentFiles();
  for (const QString& file : files) {
    QAction* item = mnuRecent->addAction(QFileInfo(file).fileName());
    item->setToolTip(file);
    item->setData(file);
    connect(item, &QAction::triggered, this, [this, file] { OpenRecentFile(file); });
  }
  if (files.isEmpty()) mnuRecent->addAction("No recent files")->setEnabled(false);
  mnuRecent->popup(btnOpen->mapToGlobal(QPoint(0, btnOpen->height())));
}

void TfrmPlayer::OpenRecentFile(const QString& file) {
  if (!QFileInfo(file).isFile()) {
    FSettings->RemoveRecentFile(file);
    StatusLine->Say("Not found, removed from the recent files: " + file);
    return;
  }
  if (EnsureLibraries()) OpenIntoPanel(file, [this, file] { FLastFile = file; });
}

}  // namespace kst
