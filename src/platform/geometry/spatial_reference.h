#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

struct Envelope;

inline constexpr int kWgs84Wkid = 4326;
inline constexpr int kWebMercatorWkid = 102100;  // The same system as 3857.

// A coordinate system, or the unknown one. Immutable, cheap to copy, and safe to share between threads.
// Coordinates are always in x, y order.
class SpatialReference {
 public:
  SpatialReference() = default;

  static HRESULT FromWkid(int wkid, SpatialReference& reference);
  static HRESULT FromWkt(std::string_view wkt, SpatialReference& reference);
  static SpatialReference Wgs84();
  static SpatialReference WebMercator();

  bool IsUnknown() const { return !definition_; }
  bool IsGeographic() const;
  int Wkid() const;        // As it was given; 0 when the system has no code.
  int LatestWkid() const;  // 3857 for 102100.
  std::string Name() const;
  // Equal systems give equal texts. Empty for the unknown system.
  std::string ToWkt() const;
  // For degrees, along the equator; 1 for the unknown system.
  double MetersPerUnit() const;
  // The range of valid coordinates. Its upper left corner is the default origin of a tiling scheme.
  Envelope Domain() const;
  // The same system with another range of valid coordinates, such as one widened to hold data that lie beyond the
  // usual one. An empty envelope gives the system's own range back; the unknown system has no range to change.
  SpatialReference WithDomain(const Envelope& domain) const;
  // Whether the range is the system's own.
  bool HasDefaultDomain() const;

  friend bool operator==(const SpatialReference& a, const SpatialReference& b);

 private:
  struct Definition;
  std::shared_ptr<const Definition> definition_;
};

}  // namespace zandrel
