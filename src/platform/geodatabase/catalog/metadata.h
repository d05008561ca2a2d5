#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

// The texts of a metadata document by their path below its root ("dataIdInfo/idAbs"). A path that occurs more than once
// has an array.
HRESULT ReadMetadataProperties(std::string_view xml, PropertySet& properties);

// The text of a property; the first, where there are several.
std::string RetrieveMetadataStringData(const PropertySet& properties, std::string_view path);

// How a dataset or service presents itself as a portal item.
struct ItemInfo {
  std::string name;
  std::string title;
  std::string type;  // A portal item type: "Map Service".
  std::vector<std::string> type_keywords;
  std::string snippet;  // The summary.
  std::string description;
  double min_scale = 0;  // 0 is no limit.
  double max_scale = 0;
  Envelope extent;
  std::vector<std::string> tags;
  std::string access_information;  // The credits.
  std::string license_info;        // The access and use constraints.
  std::string thumbnail;           // A path relative to the file that describes the item.
};

// What the author of the metadata wrote: everything but the extent.
ItemInfo UserDefinedItemInfo(const PropertySet& metadata);

}  // namespace zandrel
