#pragma once
// The boundary segments of a track in runs of consecutive segments of one
// boundary, under a tree of bounding boxes, for finding the segments near a
// point in O(log n + found). Segment b < n is left segment b (from left
// point b to left point b + 1, the last back to point 0), else right
// segment b - n. A search reports runs in increasing order of segment, so
// whoever visits them meets the segments in that order.

#include <cstddef>
#include <vector>

namespace tarsk::race {

class BoundaryIndex {
 public:
  static constexpr std::size_t kRun = 8;     // segments per run (a leaf)
  static constexpr std::size_t kFanout = 8;  // boxes per box of the level above

  BoundaryIndex() = default;
  // The two boundaries, n points each.
  BoundaryIndex(const std::vector<double>& left_x, const std::vector<double>& left_y,
                const std::vector<double>& right_x, const std::vector<double>& right_y);

  // Calls visit(first, last) for each run [first, last) of segments whose
  // bounding box comes within r of (x, y) (every run when r is infinite),
  // in increasing order. Allocates nothing.
  template <class Visit>
  void visit_near(double x, double y, double r, Visit&& visit) const {
    visit_kept([&](double x0, double y0, double x1, double y1, bool) {
      return near(x0, y0, x1, y1, x, y, r);
    }, visit);
  }

  // Calls visit(first, last) for each run [first, last) of segments whose
  // bounding box, and every box above it, keep(x0, y0, x1, y1, leaf) keeps
  // (the box [x0, x1] x [y0, y1]; leaf when it is a run's own), in
  // increasing order. Allocates nothing.
  template <class Keep, class Visit>
  void visit_kept(Keep&& keep, Visit&& visit) const;

  // Whether the box [x0, x1] x [y0, y1] comes within r of (x, y).
  static bool near(double x0, double y0, double x1, double y1, double x, double y, double r) {
    const double dx = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0.0);
    const double dy = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0.0);
    return (dx <= r) & (dy <= r) & ((dx * dx) + (dy * dy) <= r * r);
  }

 private:
  struct Box {
    double x0, y0, x1, y1;
  };

  std::size_t n_ = 0;     // points per boundary
  std::size_t runs_ = 0;  // runs per boundary
  // levels_[0]: one box per run, left runs then right runs; levels_[k + 1][j]
  // covers levels_[k][kFanout j] to levels_[k][kFanout j + kFanout - 1].
  std::vector<std::vector<Box>> levels_;
};

template <class Keep, class Visit>
void BoundaryIndex::visit_kept(Keep&& keep, Visit&& visit) const {
  if (levels_.empty()) return;
  // Depth-first over the boxes kept, each tested as it is pushed (without
  // a branch: pushed, then counted if kept), children last to first so
  // they pop in order; at most kFanout waiting siblings per level.
  struct Item {
    std::size_t level, index;
  };
  Item stack[kFanout * 24];
  std::size_t top = 0;
  const auto push = [&](std::size_t level, std::size_t c0, std::size_t c1) {
    const std::vector<Box>& boxes = levels_[level];
    for (std::size_t c = c1; c-- > c0;) {
      const Box& box = boxes[c];
      stack[top] = {level, c};
      top += static_cast<std::size_t>(keep(box.x0, box.y0, box.x1, box.y1, level == 0));
    }
  };
  const std::size_t root_level = levels_.size() - 1;
  push(root_level, 0, levels_[root_level].size());
  while (top > 0) {
    const Item it = stack[--top];
    if (it.level == 0) {
      const bool left = it.index < runs_;
      const std::size_t run = left ? it.index : it.index - runs_;
      const std::size_t first = run * kRun;
      const std::size_t last = first + kRun < n_ ? first + kRun : n_;
      const std::size_t offset = left ? 0 : n_;
      visit(offset + first, offset + last);
      continue;
    }
    const std::size_t below = levels_[it.level - 1].size();
    const std::size_t c0 = it.index * kFanout;
    push(it.level - 1, c0, c0 + kFanout < below ? c0 + kFanout : below);
  }
}

}  // namespace tarsk::race
