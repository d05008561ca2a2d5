#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

// Whether a text is the URL of a service dataset: an image service, or a layer of a feature or map service.
bool IsDatasetURL(std::string_view text);

// Names where a dataset lies, without opening it: a path of a raster file, of a file of features or of a table in a
// workspace ("<folder>/roads.gpkg/roads"), or the URL of a service dataset. It never holds a token: one that comes with
// the text is handed to the maker, who passes it to `OpenDataset` and to nothing else.
class DatasetReference {
 public:
  // A path or a URL. A "token" query parameter of a URL is taken out into `token`.
  static HRESULT FromPathOrUrl(std::string_view text, DatasetReference& reference, std::string& token);
  // JSON text of an object with "url", "uri" or "path", and optionally "serviceToken".
  static HRESULT FromJson(std::string_view text, DatasetReference& reference, std::string& token);

  bool IsEmpty() const { return location_.empty(); }
  bool IsUrl() const { return is_url_; }
  // The path or the URL, as it may be shown.
  const std::string& Location() const { return location_; }
  // The path of a file or folder; empty for a URL.
  std::string Path() const { return is_url_ ? std::string() : location_; }
  std::string FullName() const { return location_; }

  friend bool operator==(const DatasetReference&, const DatasetReference&) = default;

 private:
  std::string location_;
  bool is_url_ = false;
};

// Tries the text as a path or URL, then as JSON text.
HRESULT MakeDatasetReference(std::string_view text, DatasetReference& reference, std::string& token);

struct MultidimensionalVariable {
  std::string name;
  int64_t slices = 1;  // The cells of its dimensions other than the two of space.
};

// What pricing needs to know of a raster, read from its description alone.
struct RasterDescription {
  Envelope extent;  // With the raster's spatial reference.
  Point cell_size;
  int band_count = 0;
  std::vector<MultidimensionalVariable> variables;  // Empty unless the raster is multidimensional.
  // The "Count" column of its attribute table, when it has one.
  std::optional<std::vector<double>> attribute_counts;

  Point MeanCellSize() const { return cell_size; }
  bool IsMultidimensional() const { return !variables.empty(); }
  // The slices of the variables that the filter names (any case), or of every variable when it is empty.
  int64_t CountSlices(const std::vector<std::string>& variable_filter) const;
};

// A feature layer of a service, described by what it answers about itself.
struct FeatureLayerDescription {
  Envelope extent;
  GeometryType shape_type = GeometryType::kNull;
  int64_t feature_count = 0;
};

enum class DatasetKind { kRaster, kFeatureClass };

// An opened dataset: a raster (a file or an image service) or a feature class (of a workspace or of a service).
struct Dataset {
  DatasetKind kind = DatasetKind::kRaster;
  DatasetReference reference;
  RasterDescription raster;
  // For a feature layer of a service, which `layer` describes, its rows read into memory when it holds lines or
  // polygons; null for one of points.
  TablePtr feature_class;
  FeatureLayerDescription layer;
};

// Opens what the reference names. The token, when there is one, goes only into the requests to the service. A URL
// must pass the guard that every fetch on a caller's behalf passes. One whose path names no image service
// ("/ImageServer") or layer ("/FeatureServer", "/MapServer") is asked for its description, which says which it is,
// so that its server's answer, a refusal too, is what the caller learns.
HRESULT OpenDataset(const DatasetReference& reference, std::string_view token, Dataset& dataset);

// Fetches the cells of an image service, over its whole extent at its own cell size, into a GeoTIFF file.
HRESULT FetchImageServiceCells(const DatasetReference& reference, std::string_view token, const FileSystemPath& file);
// Reads the rows of a feature service layer, with its fields and its shapes in `output` (the layer's own when
// unknown), into a new table of the workspace.
HRESULT FetchFeatureLayerRows(const DatasetReference& reference, std::string_view token, Workspace& workspace,
                              const SpatialReference& output, TablePtr& table);

// Converts a cell size, in place, from one spatial reference to another at the centre of `extent` (given in `from`,
// or in whatever reference it names). Leaves it as it is when either reference is unknown or they are the same.
HRESULT ProjectCellSize(double& x, double& y, const SpatialReference& from, const SpatialReference& to,
                        const Envelope& extent);

}  // namespace zandrel
