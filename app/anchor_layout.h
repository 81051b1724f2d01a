// TAnchorLayout: controls placed at fixed positions in a window of a given
// size, each keeping its distance to the edges it is anchored to when the
// window is resized. Anchored left and right, a control stretches with the
// window; anchored right only, it moves with the right edge; likewise for
// top and bottom.
#pragma once

#include <QFlags>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace kst {

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;
inline constexpr TAnchors kAllAnchors = akLeft | akTop | akRight | akBottom;

class TAnchorLayout {
 public:
  // Size of the client area the positions are given for.
  explicit TAnchorLayout(QSize designClient) : design_(designClient) {}

  QSize DesignClient() const { return design_; }
  void SetDesignClient(QSize size) { design_ = size; }

  // Places (or re-places) Widget at Rect of the design client area.
  void Place(QWidget* widget, QRect rect, TAnchors anchors);

  // Where Widget lies in the design client area (empty when not placed).
  QRect DesignRect(const QWidget* widget) const;

  // Moves every placed control for a client area of the given size.
  void Apply(QSize client) const;

  // Takes the places the controls have in a client area of size From as
  // their design, for a design client area of size To (controls added later
  // then go around them).
  void Rebase(QSize from, QSize to);

 private:
  QRect PlaceFor(const QRect& rect, TAnchors anchors, QSize client) const;

  struct TItem {
    QWidget* Widget;
    QRect Rect;
    TAnchors Anchors;
  };
  QSize design_;
  std::vector<TItem> items_;
};

}  // namespace kst
