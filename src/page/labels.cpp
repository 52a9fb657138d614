#include "page/labels.h"

#include <vector>

namespace lurafe::page {
namespace {

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  // The smaller provisional label is met first in scan order; keep it as the root.
  if (a < b) parent[b] = a;
  else if (b < a) parent[a] = b;
}

}  // namespace

Labelling label_components(const Gray8& image, Connectivity connectivity) {
  const std::uint32_t w = image.width(), h = image.height();
  Labelling out{Labels(w, h, 0), 0};
  if (w == 0 || h == 0) return out;
  const bool eight = connectivity == Connectivity::Eight;
  std::vector<std::uint32_t> parent{0};

  // First pass: provisional labels, merged through the union-find table.
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.row(y);
    std::uint32_t* lab = out.labels.row(y);
    const std::uint32_t* up = y > 0 ? out.labels.row(y - 1) : nullptr;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (src[x] == 0) continue;
      std::uint32_t best = 0;
      auto take = [&](std::uint32_t n) {
        if (n == 0) return;
        if (best == 0) best = n;
        else if (n != best) unite(parent, best, n);
      };
      if (x > 0) take(lab[x - 1]);
      if (up) {
        take(up[x]);
        if (eight) {
          if (x > 0) take(up[x - 1]);
          if (x + 1 < w) take(up[x + 1]);
        }
      }
      if (best == 0) {
        best = static_cast<std::uint32_t>(parent.size());
        parent.push_back(best);
      }
      lab[x] = best;
    }
  }

  // Second pass: final labels in the order the scan first meets each component. A component's root is
  // its smallest provisional label, which is also the first one met, so numbering roots in scan order
  // of first appearance gives exactly that order.
  std::vector<std::uint32_t> final_label(parent.size(), 0);
  std::uint32_t next = 0;
  for (std::uint32_t* p = out.labels.data(), *e = p + out.labels.vector().size(); p != e; ++p) {
    if (*p == 0) continue;
    std::uint32_t root = find_root(parent, *p);
    if (final_label[root] == 0) final_label[root] = ++next;
    *p = final_label[root];
  }
  out.count = next;
  return out;
}

}  // namespace lurafe::page
