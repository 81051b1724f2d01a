// TPlayerSettings: what the window remembers from one run to the next: the
// last ten files opened, the folder of the last one, the volume and mute,
// the subtitle and audio delays, and whether files resume where they were left.
// Kept with Qt's settings in $XDG_CONFIG_HOME/kestrune/kestrune.conf (read
// when the window is made, written at every change). User-interface thread.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

class QSettings;

namespace kst {

class TPlayerSettings {
 public:
  static constexpr int kRecentCount = 10;

  TPlayerSettings();
  ~TPlayerSettings();
  TPlayerSettings(const TPlayerSettings&) = delete;
  TPlayerSettings& operator=(const TPlayerSettings&) = delete;

  // Where the settings live.
  QString FileName() const;

  // Newest first, at most kRecentCount, no name twice.
  QStringList RecentFiles() const;
  // File goes to the front; its folder becomes the last folder.
  void AddRecentFile(const QString& file);
  void RemoveRecentFile(const QString& file);
  // The folder of the last file opened; empty before the first.
  QString LastFolder() const;

  // 0..128; 128 before anything was stored.
  int Volume() const;
  void SetVolume(int volume);
  bool Mute() const;
  void SetMute(bool mute);

  // Milliseconds, as the component takes them; 0 before anything was stored.
  int SubtitleDelay() const;
  void SetSubtitleDelay(int milliseconds);
  int AudioDelay() const;
  void SetAudioDelay(int milliseconds);

  // Whether files start where they were left (TResumeStore); on before anything was stored.
  bool Resume() const;
  void SetResume(bool on);
  // The folder the settings live in, for the files kept beside them.
  QString Folder() const;

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace kst
