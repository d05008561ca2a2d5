#pragma once

#include <optional>
#include <string_view>

namespace zandrel {

// How the rows of a tabular item are placed: by two coordinate columns, by geocoding their addresses, or not at all.
enum class LocationType { kCoordinates, kAddress, kNone };

// The type that "locationType" names, in any case: "Coordinates", "address", "NONE". None for another text.
std::optional<LocationType> LocationTypeFromText(std::string_view text);

}  // namespace zandrel
