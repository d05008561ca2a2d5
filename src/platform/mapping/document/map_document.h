#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geometry/geographic_transformation.h"
#include "platform/mapping/document/data_connection.h"
#include "platform/mapping/document/symbol.h"
#include "platform/mapping/document/time_description.h"
#include "platform/mapping/layout/page_layout.h"

namespace zandrel {

enum class LayerType { kFeature, kRaster, kGroup, kTable };

inline constexpr int kNoLayerId = -1;

// What a document's content may hold grows with its version, which documents record apart from their file format.
inline constexpr int kLayerMetadataDocumentVersion = 202;  // The first in which layers carry metadata for services.
inline constexpr int kMapDocumentVersion = kLayerMetadataDocumentVersion;  // What this program writes.

// The scales at which something shows, as denominators: `min_scale` is the larger number. 0 is no limit.
struct ScaleRange {
  double min_scale = 0;
  double max_scale = 0;

  bool Contains(double scale) const { return (min_scale == 0 || scale <= min_scale) && scale >= max_scale; }
};

struct FieldDescription {
  std::string name;
  std::string alias;  // Empty keeps the table's.
  bool visible = true;
};

// A layer of a map, or one of its standalone tables.
struct Layer {
  int id = kNoLayerId;  // Unique among the map's layers and tables. Loading gives one to each that has none.
  std::string name;
  LayerType type = LayerType::kFeature;
  DataConnection data;
  std::optional<FeatureRenderer> renderer;  // Without one, features get the default symbol.
  std::vector<LabelClass> labels;           // Drawn over the features of the layer, in this order.
  std::string definition_query;
  Geometry area_of_interest;  // Unless it is null, the layer has only the features that meet it.
  // When there are any, the layer shows only those that are visible, and the object ID and the shape.
  std::vector<FieldDescription> fields;
  std::string display_field;  // The field that names a feature or row; empty when none is chosen.
  std::optional<LayerTime> time;
  std::string metadata;              // The layer's own metadata document, as XML text; empty when there is none.
  bool use_source_metadata = false;  // Whether services show the metadata of the layer's data instead.
  bool visible = true;
  double opacity = 1;
  ScaleRange scales;
  std::vector<Layer> layers;  // Of a group.
  // A layer over several data sources, in place of `data`: the rasters that its raster function reads, or the
  // workspaces of one layer whose data lies in several. Each is re-pointed on its own.
  std::vector<DataConnection> sources;
  std::string raster_function;  // Of a raster layer over `sources`: "Mosaic", "NDVI".
  // What a feature service says of the layer beyond the above (relationships, templates and so on), in its own form.
  JsonObject service_definition;
};

// A map, also called a data frame.
// What a map is drawn as, by the codes that documents store: a flat map, or a scene in its own spatial reference or
// on the globe, which is drawn in geographic coordinates.
enum class MapType : int { kMap = 0, kLocalScene = 1, kGlobalScene = 2 };

struct Map {
  std::string name = "Layers";
  MapType type = MapType::kMap;
  SpatialReference spatial_reference;  // When unknown, that of the first layer that has one.
  std::vector<Layer> layers;           // The first is drawn on top.
  std::vector<Layer> tables;
  std::string description;
  std::string copyright;
  std::string metadata;     // A metadata document, as XML text; empty when there is none.
  Envelope full_extent;     // When empty, that of the layers' data.
  Envelope initial_extent;  // When empty, the full extent.
  Color background = kNoColor;
  ScaleRange scales;
  std::optional<MapTime> time;  // None for a map that shows no layer in time.
  // Those that projecting the layers' data to the map applies, in this order, before any that projection would pick.
  std::vector<GeographicTransformation> datum_transformations;

  // A layer at any depth, or a table; null when there is none.
  const Layer* FindLayer(int id) const;
};

// A datum transformation as a map and a feature service definition give it, among their "datumTransformations":
// {"wkid" or "wkt", "fromSR", "toSR", "forward"} (docs/formats.md).
HRESULT ReadGeographicTransformation(const JsonObject& json, GeographicTransformation& transformation);

// A ".msd" or ".mxd" file; docs/formats.md describes it. In memory its paths are absolute, and in the file those below
// its folder are relative.
struct MapDocument {
  static HRESULT Load(const FileSystemPath& path, MapDocument& document);
  HRESULT Save(const FileSystemPath& path) const;

  // In any case; null when there is none.
  const Map* FindMap(std::string_view name) const;

  std::vector<Map> maps;              // At least one. The first is the default.
  int version = kMapDocumentVersion;  // Of the content. Saving keeps it.
  std::optional<PageLayout> layout;   // The page that prints the first map, of a layout template.
};

}  // namespace zandrel
