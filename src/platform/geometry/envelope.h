#pragma once

#include <limits>

#include "platform/geometry/spatial_reference.h"

namespace zandrel {

struct Point {
  double x = 0;
  double y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// An upright rectangle, empty by default. Operations work on raw coordinates, and results keep this one's reference.
struct Envelope {
  double xmin = std::numeric_limits<double>::quiet_NaN();
  double ymin = std::numeric_limits<double>::quiet_NaN();
  double xmax = std::numeric_limits<double>::quiet_NaN();
  double ymax = std::numeric_limits<double>::quiet_NaN();
  SpatialReference spatial_reference;

  bool IsEmpty() const { return !(xmin <= xmax && ymin <= ymax); }
  double Width() const { return xmax - xmin; }
  double Height() const { return ymax - ymin; }

  // Edges count: envelopes that only touch intersect.
  bool Intersects(const Envelope& other) const;
  bool Contains(const Envelope& other) const;
  Envelope Intersection(const Envelope& other) const;
  Envelope Union(const Envelope& other) const;
  Envelope Grown(double dx, double dy) const;  // By that much on each side; negative shrinks.
  Envelope Scaled(double ratio) const;         // About its centre.

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace zandrel
