/*
 * Compares and combines upright rectangles by their raw edges; an empty one meets nothing and adds
 * nothing to a union.
 */
#include "platform/geometry/envelope.h"

#include <algorithm>

namespace zandrel {

bool Envelope::Intersects(const Envelope& other) const {
  return !IsEmpty() && !other.IsEmpty() && xmin <= other.xmax && other.xmin <= xmax && ymin <= other.ymax &&
         other.ymin <= ymax;
}

bool Envelope::Contains(const Envelope& other) const {
  // This envelope needs no test for emptiness: with NaN or crossed edges the four comparisons
  // cannot all hold.
  return !other.IsEmpty() && xmin <= other.xmin && other.xmax <= xmax && ymin <= other.ymin && other.ymax <= ymax;
}

Envelope Envelope::Intersection(const Envelope& other) const {
  if (!Intersects(other)) return {.spatial_reference = spatial_reference};
  return {std::max(xmin, other.xmin), std::max(ymin, other.ymin), std::min(xmax, other.xmax),
          std::min(ymax, other.ymax), spatial_reference};
}

Envelope Envelope::Union(const Envelope& other) const {
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) {
    // An envelope that only starts a running union has no reference of its own to keep.
    return {other.xmin, other.ymin, other.xmax, other.ymax,
            spatial_reference.IsUnknown() ? other.spatial_reference : spatial_reference};
  }
  return {std::min(xmin, other.xmin), std::min(ymin, other.ymin), std::max(xmax, other.xmax),
          std::max(ymax, other.ymax), spatial_reference};
}

// Shrinking past the centre crosses the edges, which IsEmpty reports: 0 to 10 with dx -6 becomes 6
// to 4.
Envelope Envelope::Grown(double dx, double dy) const {
  if (IsEmpty()) return *this;
  return {xmin - dx, ymin - dy, xmax + dx, ymax + dy, spatial_reference};
}

// Width 10 at ratio 1.5 grows by 2.5 on each side, to 15.
Envelope Envelope::Scaled(double ratio) const { return Grown(Width() * (ratio - 1) / 2, Height() * (ratio - 1) / 2); }

}  // namespace zandrel
