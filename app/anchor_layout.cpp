#include "app/anchor_layout.h"

namespace kst {

void TAnchorLayout::Place(QWidget* widget, QRect rect, TAnchors anchors) {
  for (TItem& item : items_) {
    if (item.Widget == widget) {
      item.Rect = rect;
      item.Anchors = anchors;
      return;
    }
  }
  items_.push_back({widget, rect, anchors});
}

namespace {

// One axis: returns {position, length}.
std::pair<int, int> Anchor(int pos, int len, int grow, bool nearEdge, bool farEdge) {
  if (nearEdge && farEdge) return {pos, std::max(len + grow, 0)};
  if (farEdge) return {pos + grow, len};
  if (nearEdge) return {pos, len};
  // Anchored to neither edge: keeps its relative place in the middle.
  return {pos + grow / 2, len};
}

}  // namespace

void TAnchorLayout::Apply(QSize client) const {
  const int dx = client.width() - design_.width();
  const int dy = client.height() - design_.height();
  for (const TItem& item : items_) {
    const auto [x, w] = Anchor(item.Rect.x(), item.Rect.width(), dx, item.Anchors & akLeft, item.Anchors & akRight);
    const auto [y, h] = Anchor(item.Rect.y(), item.Rect.height(), dy, item.Anchors & akTop, item.Anchors & akBottom);
    item.Widget->setGeometry(x, y, w, h);
  }
}

}  // namespace kst
