/*
 * Maps the text of a location type to its enum value by comparing it with three keywords in turn,
 * ignoring case; an empty or unknown text gives no value, which the caller must handle.
 */
#include "itemhandlers/csv/location_type.h"

#include "platform/framework/text/text.h"

namespace zandrel {

std::optional<LocationType> LocationTypeFromText(std::string_view text) {
  if (EqualsNoCase(text, "coordinates")) return LocationType::kCoordinates;
  if (EqualsNoCase(text, "address")) return LocationType::kAddress;
  if (EqualsNoCase(text, "none")) return LocationType::kNone;
  return std::nullopt;
}

}  // namespace zandrel
