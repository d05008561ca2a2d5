#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zandrel {

// The zone on whose clock a dataset's dates are told.
struct TimeReference {
  std::string time_zone;  // As the time zone tools name it: "UTC", "Europe/Oslo", "Pacific Standard Time".
  bool respects_daylight_saving = true;

  friend bool operator==(const TimeReference&, const TimeReference&) = default;
};

// Milliseconds since 1970 on the clock of the time reference that goes with them. Either end may be open.
struct TimeExtent {
  std::optional<int64_t> start;
  std::optional<int64_t> end;

  friend bool operator==(const TimeExtent&, const TimeExtent&) = default;
};

// How a layer or table places its rows in time.
struct LayerTime {
  bool supports_time = true;
  std::string start_field;
  std::string end_field;    // Empty for rows that are instants.
  std::string time_format;  // Of text values, such as "yyyy-MM-dd HH:mm:ss"; empty when the fields hold dates.
  // Without one, the map's default applies: the service's, where it publishes from a zone of its own, or UTC.
  std::optional<TimeReference> reference;
  TimeExtent extent;

  friend bool operator==(const LayerTime&, const LayerTime&) = default;
};

// The time of a map as a whole: the zone in which it shows times, and the span that it covers.
struct MapTime {
  std::optional<TimeReference> reference;
  TimeExtent extent;

  friend bool operator==(const MapTime&, const MapTime&) = default;
};

}  // namespace zandrel
