/*
 * Getters read straight from one QSettings object and keep no copy in members, so a value just set
 * is what the next read returns. Setters end in sync(), which writes the file at once instead of
 * at a time Qt picks. The recent list and the volume are put in order on reading, because the
 * stored text may hold anything.
 */
#include "app/player_settings.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kst {

namespace {

// The folder is looked up at every start (not cached by Qt for the
// process), so a run with another $XDG_CONFIG_HOME uses that one.
QString SettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/kestrune/kestrune.conf";
}

}  // namespace

TPlayerSettings::TPlayerSettings() : settings_(std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat)) {}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
TPlayerSettings::~TPlayerSettings() = default;

QString TPlayerSettings::FileName() const { return settings_->fileName(); }

QStringList TPlayerSettings::RecentFiles() const {
  QStringList files = settings_->value("recent/files").toStringList();
  // Cleaned before the cut, so twelve stored names with one empty and one repeated still give ten.
  files.removeAll(QString());
  files.removeDuplicates();
  return files.mid(0, kRecentCount);
}

void TPlayerSettings::AddRecentFile(const QString& file) {
  const QString path = QFileInfo(file).absoluteFilePath();
  QStringList files = RecentFiles();
  // Taken out before going to the front, so reopening C in A, B, C gives C, A, B.
  files.removeAll(path);
  files.prepend(path);
  settings_->setValue("recent/files", files.mid(0, kRecentCount));
  settings_->setValue("recent/folder", QFileInfo(path).absolutePath());
  settings_->sync();
}

void TPlayerSettings::RemoveRecentFile(const QString& file) {
  QStringList files = RecentFiles();
  // Compared as text, so the name must be passed as RecentFiles returns it.
  files.removeAll(file);
  settings_->setValue("recent/files", files);
  settings_->sync();
}

QString TPlayerSettings::LastFolder() const { return settings_->value("recent/folder").toString(); }

int TPlayerSettings::Volume() const {
  bool ok = false;
  const int volume = settings_->value("sound/volume", 128).toInt(&ok);
  // A stored 300 reads as 128 and -5 as 0; text that is no number gives 128.
  return ok ? std::clamp(volume, 0, 128) : 128;
}

void TPlayerSettings::SetVolume(int volume) {
  settings_->setValue("sound/volume", volume);
  settings_->sync();
}

bool TPlayerSettings::Mute() const { return settings_->value("sound/mute", false).toBool(); }

void TPlayerSettings::SetMute(bool mute) {
  settings_->setValue("sound/mute", mute);
  settings_->sync();
}

int TPlayerSettings::SubtitleDelay() const { return settings_->value("delay/subtitles", 0).toInt(); }

void TPlayerSettings::SetSubtitleDelay(int milliseconds) {
  settings_->setValue("delay/subtitles", milliseconds);
  settings_->sync();
}

int TPlayerSettings::AudioDelay() const { return settings_->value("delay/audio", 0).toInt(); }

void TPlayerSettings::SetAudioDelay(int milliseconds) {
  settings_->setValue("delay/audio", milliseconds);
  settings_->sync();
}

bool TPlayerSettings::Resume() const { return settings_->value("resume/enabled", true).toBool(); }

void TPlayerSettings::SetResume(bool on) {
  settings_->setValue("resume/enabled", on);
  settings_->sync();
}

QString TPlayerSettings::Folder() const { return QFileInfo(settings_->fileName()).absolutePath(); }

}  // namespace kst
