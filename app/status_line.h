// TStatusLine: one line under the window's controls that tells the user why
// something did not happen (an open or library load that failed, no sound
// device, a recent file that is gone). It takes no room while it is empty;
// the window gives it a row at the bottom while it has something to say.
// User-interface thread only.
#pragma once

#include <functional>

#include <QLabel>
#include <QString>

namespace kst {

// What the line says while the sound plays on the silent output.
inline constexpr char kNoSoundText[] = "No audio device: playing without sound";

class TStatusLine : public QLabel {
 public:
  explicit TStatusLine(QWidget* parent);

  // Shows Text (empty: clears the line).
  void Say(const QString& text);
  void Clear() { Say(QString()); }
  // Height of the row it needs at the window's bottom: 0 while empty.
  int RowHeight() const;
  // Runs when the row appears or goes (the window then makes room for it).
  std::function<void()> OnRowChanged;
};

}  // namespace kst
