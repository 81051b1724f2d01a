// TOnScreenNote: a short text shown over the top-left corner of the picture
// for a moment ("Speed: 1.5x", "Audio delay: 100 ms"), so a key's effect can
// be seen without the log. The picture is a native window that SDL draws
// into, which no sibling widget can cover: the note is a small window of its
// own, above it, that takes neither the focus nor the mouse.
// User-interface thread only.
#pragma once

#include <QLabel>
#include <QString>

class QTimer;

namespace kst {

class TOnScreenNote : public QLabel {
 public:
  // Shown over Anchor (the video panel); belongs to Anchor's window.
  explicit TOnScreenNote(QWidget* anchor);

  // Shows Text for kShownMs, in place of the note before.
  void Show(const QString& text);

  static constexpr int kShownMs = 2000;

 private:
  QWidget* anchor_;
  QTimer* hide_;
};

}  // namespace kst
