#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"

namespace zandrel {

class StatusDatabase;

namespace CacheUtils {

// A feature class with a polygon for each tile, marked "Exists" or "Missing": the GeoPackage `<folder>/<name>.gpkg`.
class TileReport {
 public:
  TileReport();
  ~TileReport();

  // Makes the folder when it is missing, and replaces a report of that name.
  HRESULT CreateOutputFeatureClass(const FileSystemPath& folder, std::string_view name,
                                   const SpatialReference& reference);
  HRESULT InsertFeature(const Geometry& shape, int level, int row, int column, bool exists);
  // Stores the features. Without it the report stays empty.
  HRESULT Commit();

 private:
  std::unique_ptr<StatusDatabase> database_;
  std::string table_;
};

}  // namespace CacheUtils
}  // namespace zandrel
