#pragma once

#include <set>

#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/dataset_name.h"

namespace zandrel {

// The shape code of a feature class, as a hosted layer's definition gives it.
inline constexpr int kPointShape = 1;
inline constexpr int kMultipointShape = 2;
inline constexpr int kPolylineShape = 3;
inline constexpr int kPolygonShape = 4;
inline constexpr int kMultipatchShape = 9;

// A dataset that a handler publishes, as the collectors found it in the item's workspace.
struct HandlerDatasetName {
  DatasetName name;
  int geometry_type = 0;     // Of a feature class; 0 for any other dataset.
  FileSystemPath workspace;  // Where it is.

  bool IsFeatureClass() const { return name.type == DatasetType::kFeatureClass; }
};

// Feature classes first, by shape code and then by name; then the other datasets, by name and then by type. Names
// compare without case. The order is total, so that a set neither loses nor repeats a dataset whatever its mix.
struct DatasetNameLess {
  bool operator()(const HandlerDatasetName& a, const HandlerDatasetName& b) const;
};

using DatasetNameSet = std::set<HandlerDatasetName, DatasetNameLess>;

}  // namespace zandrel
