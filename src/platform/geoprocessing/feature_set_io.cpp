/*
 * Reads a feature set from JSON text or from a dataset on disk, and writes one as JSON.
 * `ReadFeatureSet` chooses the reader by the first character of the text; both readers append to
 * the set that it has just cleared. A dataset is opened through its workspace, whose name and
 * table are worked out from the path, and its rows are then copied one by one.
 */
#include "platform/geoprocessing/feature_set_io.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

HRESULT ReadJson(const std::string& text, FeatureSet& set) {
  JsonObject json;
  JsonArray features;
  SpatialReference common_reference;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  RETURN_IF_FAILED(json.Require("features", features));
  // One reference for the whole set, used below for the shapes that bring none of their own.
  RETURN_IF_FAILED(FromJson(json["spatialReference"].Members(), common_reference));
  for (const JsonValue& feature : features) {
    Geometry shape;
    std::optional<JsonObject> geometry;
    if (!feature.AsObject()) return Fail(E_INVALIDARG, "Each feature must be a JSON object.");
    RETURN_IF_FAILED(feature.Members().Read("geometry", geometry));
    // Without a geometry the shape stays null, but the feature is kept.
    if (geometry) RETURN_IF_FAILED(FromJson(*geometry, shape));
    if (shape.GetSpatialReference().IsUnknown()) shape = shape.WithSpatialReference(common_reference);
    // A feature without an OID gets its position, counted from 1: the third finds two in the set
    // and becomes 3.
    set.features.push_back({feature["attributes"]["OID"].AsInt64().value_or(std::ssize(set.features) + 1), shape});
  }
  return S_OK;
}

HRESULT OpenFeatureClass(const FileSystemPath& path, TablePtr& table) {
  // For "/data/city.gdb/roads" nothing exists at the path itself, but its parent does and has an
  // extension, so the last part is taken as a table in that database. A path that exists is opened
  // as a workspace itself.
  const bool in_database = !path.Exists() && path.Parent().Exists() && !path.Parent().Extension().empty();
  if (!in_database && !path.Exists())
    return Fail(E_INVALIDARG, "'{}' does not exist.", FirstCharacters(path.Text(), 500));
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Workspace::Open(in_database ? path.Parent() : path, workspace));
  if (in_database) return workspace->OpenTable(path.FileName(), table);
  // The table of a shapefile bears the file's name without the extension: "roads.shp" holds
  // "roads".
  if (path.HasExtension(".shp")) return workspace->OpenTable(path.BaseName(), table);

  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace->GetDatasetNames(DatasetType::kFeatureClass, names));
  // The path does not say which feature class is meant, so more than one cannot be resolved.
  if (names.size() != 1) return Fail(E_INVALIDARG, "'{}' must hold exactly one feature class.", path.Text());
  return workspace->OpenTable(names[0].name, table);
}

HRESULT ReadDataset(const FileSystemPath& path, FeatureSet& set) {
  TablePtr table;
  Cursor cursor;
  RETURN_IF_FAILED(OpenFeatureClass(path, table));
  RETURN_IF_FAILED(table->Search({}, cursor));
  return cursor.ForEach([&](const Row& row) {
    FeatureSet::Feature& feature = set.features.emplace_back();
    if (const auto* id = std::get_if<int64_t>(&row[table->ObjectIdIndex()])) feature.object_id = *id;
    // The shape is found by the type of the value, not by a column name. A row without one still
    // gives a feature, with a null shape.
    for (const FieldValue& value : row) {
      if (const auto* shape = std::get_if<Geometry>(&value)) feature.shape = *shape;
    }
    return S_OK;
  });
}

}  // namespace

JsonObject ToJson(const FeatureSet& set) {
  JsonArray features;
  for (const auto& [object_id, shape] : set.features) {
    // A null shape is written as a JSON null, so the feature and its OID are not lost.
    features.Add(JsonObject{{"attributes", JsonObject{{"OID", object_id}}},
                            {"geometry", shape.IsNull() ? JsonValue() : JsonValue(ToJson(shape))}});
  }
  return {{"features", features}};
}

HRESULT ReadFeatureSet(const std::string& text, FeatureSet& set) {
  // When reading fails halfway, the set may hold the features read so far.
  set = {};
  const bool is_json = Trim(text).starts_with('{');
  RETURN_IF_FAILED(is_json ? ReadJson(text, set) : ReadDataset(text, set));
  if (!set.features.empty()) return S_OK;
  return is_json ? Fail(E_INVALIDARG, "The set has no features.") : Fail(E_INVALIDARG, "'{}' has no features.", text);
}

}  // namespace zandrel
