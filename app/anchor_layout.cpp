/*
 * Keeps a list of widgets with their rectangles in a client area of the design size, and derives
 * each actual rectangle from how far the real size differs from it. Both axes go through the same
 * one-axis rule. Applying a size leaves the stored rectangles alone, so repeated resizes pile up
 * no rounding errors.
 */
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
  // A shrinking window can use up the whole length: len 100 with grow -130 gives 0, not -30.
  if (nearEdge && farEdge) return {pos, std::max(len + grow, 0)};
  if (farEdge) return {pos + grow, len};
  if (nearEdge) return {pos, len};
  // Anchored to neither edge: keeps its relative place in the middle.
  return {pos + grow / 2, len};
}

}  // namespace

QRect TAnchorLayout::PlaceFor(const QRect& rect, TAnchors anchors, QSize client) const {
  const int dx = client.width() - design_.width();
  const int dy = client.height() - design_.height();
  const auto [x, w] = Anchor(rect.x(), rect.width(), dx, anchors & akLeft, anchors & akRight);
  const auto [y, h] = Anchor(rect.y(), rect.height(), dy, anchors & akTop, anchors & akBottom);
  return {x, y, w, h};
}

QRect TAnchorLayout::DesignRect(const QWidget* widget) const {
  for (const TItem& item : items_)
    if (item.Widget == widget) return item.Rect;
  return {};
}

void TAnchorLayout::Apply(QSize client) const {
  for (const TItem& item : items_) item.Widget->setGeometry(PlaceFor(item.Rect, item.Anchors, client));
}

void TAnchorLayout::Rebase(QSize from, QSize to) {
  // Has to come before design_ changes, since PlaceFor measures the growth against the old design
  // size.
  for (TItem& item : items_) item.Rect = PlaceFor(item.Rect, item.Anchors, from);
  design_ = to;
}

}  // namespace kst
