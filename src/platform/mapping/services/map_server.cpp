/*
 * Loads a map document and completes each of its maps with what the data behind the layers says.
 * Load runs one MapSurvey per map, which flattens the layer tree into lists, reads fields and
 * extents, and projects the extents into the map's spatial reference. Data that does not open is
 * noted as a layer error and the load goes on. Construct wraps Load with the service's properties,
 * and Activate compares the file's time with the one recorded at load.
 */
#include "platform/mapping/services/map_server.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {
namespace {

// Without descriptions all fields show, under their own aliases. Otherwise a field needs a visible
// description, except the object ID and geometry fields, which stay even when hidden or not
// described. The order is the table's.
Fields ShownFields(const Fields& all, const std::vector<FieldDescription>& descriptions) {
  if (descriptions.empty()) return all;
  Fields shown;
  for (Field field : all) {
    const auto description =
        std::ranges::find_if(descriptions, [&](const auto& other) { return EqualsNoCase(other.name, field.name); });
    const bool described = description != descriptions.end();
    if (described && !description->alias.empty()) field.alias = description->alias;
    if ((described && description->visible) || field.type == FieldType::kOID || field.type == FieldType::kGeometry) {
      shown.push_back(std::move(field));
    }
  }
  return shown;
}

// Completes a map with what its data says.
class MapSurvey {
 public:
  MapSurvey(MapServerInfo& info, std::vector<LayerError>& errors) : info_(info), map_(info.map), errors_(errors) {}

  HRESULT Run() {
    List(map_.layers, kNoLayerId, info_.layers);
    List(map_.tables, kNoLayerId, info_.tables);
    for (LayerInfo& layer : info_.layers) Note(layer, ReadData(layer));
    for (LayerInfo& table : info_.tables) Note(table, ReadData(table));

    // The first layer extent with a known reference decides for a map that has none. This must
    // come before the projection below, which targets that reference.
    for (const LayerInfo& layer : info_.layers) {
      if (map_.spatial_reference.IsUnknown()) map_.spatial_reference = layer.extent.spatial_reference;
    }
    const Envelope data_extent = ProjectLayerExtents();
    RETURN_IF_FAILED(CompleteExtent(map_.full_extent, data_extent));
    // Must follow the line above: an empty initial extent falls back on the full extent just
    // completed.
    return CompleteExtent(map_.initial_extent, map_.full_extent);
  }

 private:
  static void List(const std::vector<Layer>& layers, int parent_id, std::vector<LayerInfo>& infos) {
    for (const Layer& layer : layers) {
      infos.push_back({layer, parent_id});
      List(layer.layers, layer.id, infos);
    }
  }

  HRESULT ReadData(LayerInfo& layer) {
    // A group has no data of its own; its extent is gathered from its members in
    // ProjectLayerExtents.
    if (layer.type == LayerType::kGroup) return S_OK;
    if (layer.type == LayerType::kRaster) {
      RasterDataset raster;
      RETURN_IF_FAILED(raster.Open(layer.data.path));
      layer.extent = raster.Info().extent;
      return S_OK;
    }
    TablePtr table;
    RETURN_IF_FAILED(sources_.OpenTable(layer.data, table));
    layer.table_fields = ShownFields(table->GetFields(), layer.fields);
    if (layer.type == LayerType::kTable) return S_OK;
    if (!table->IsFeatureClass()) return Fail(E_INVALIDARG, "The table '{}' has no shapes.", table->Name());
    layer.geometry_type = table->GetGeometryDef().type;
    RETURN_IF_FAILED(table->GetExtent(layer.extent));
    layer.extent.spatial_reference = table->GetGeometryDef().spatial_reference;
    return S_OK;
  }

  // Returns their union. Members come after their group, so going backwards finishes each group before it is used.
  Envelope ProjectLayerExtents() {
    Envelope all{.spatial_reference = map_.spatial_reference};
    for (auto layer = info_.layers.rbegin(); layer != info_.layers.rend(); ++layer) {
      const HRESULT hr = Project(layer->extent, map_.spatial_reference, layer->extent);
      Note(*layer, hr);
      // An extent that does not project is emptied, so it adds nothing to the union of its group
      // or map.
      if (FAILED(hr)) layer->extent = {.spatial_reference = map_.spatial_reference};
      // A layer whose parent is not in the list counts towards the whole map. For a group 0 with
      // members 1 and 2, the loop joins 2 and then 1 into 0, and then 0 into `all`.
      const auto group = std::ranges::find(info_.layers, layer->parent_id, &LayerInfo::id);
      Envelope& whole = group == info_.layers.end() ? all : group->extent;
      whole = whole.Union(layer->extent);
    }
    return all;
  }

  // An extent that the document gives is kept and just projected; `otherwise` serves when it is
  // empty.
  HRESULT CompleteExtent(Envelope& extent, const Envelope& otherwise) const {
    return Project(extent.IsEmpty() ? otherwise : extent, map_.spatial_reference, extent);
  }

  void Note(const Layer& layer, HRESULT hr) {
    if (FAILED(hr)) errors_.push_back({layer.name, DescribeFailure(hr)});
  }

  MapServerInfo& info_;
  Map& map_;
  std::vector<LayerError>& errors_;
  DataSources sources_;
};

}  // namespace

// Layers are searched before tables, so an ID found in both gives the layer. The pointer is into
// these vectors and holds while they are unchanged.
const LayerInfo* MapServerInfo::FindLayer(int id) const {
  for (const auto* list : {&layers, &tables}) {
    const auto found = std::ranges::find(*list, id, &LayerInfo::id);
    if (found != list->end()) return &*found;
  }
  return nullptr;
}

HRESULT MapServer::Construct(const PropertySet& properties) {
  const std::string path = properties["filePath"].Text();
  if (path.empty()) return Fail(E_INVALIDARG, "The map service has no 'filePath' property.");
  // May be S_FALSE, which is returned at the end so that the caller learns of layers without data.
  const HRESULT hr = Load(path);
  RETURN_IF_FAILED(hr);

  properties_ = properties;
  settings_ = {.output_directory = properties["outputDir"].Text(),
               .virtual_output_directory = properties["virtualOutputDir"].Text(),
               .max_record_count = properties["maxRecordCount"].AsInt().value_or(MapServerSettings().max_record_count),
               .is_ferrow_service = properties["isFerrowService"].AsBool().value_or(false)};
  // The two scales are independent: a missing property keeps the document's value in each map.
  for (MapServerInfo& info : maps_) {
    ScaleRange& scales = info.map.scales;
    scales = {properties["minScale"].AsDouble().value_or(scales.min_scale),
              properties["maxScale"].AsDouble().value_or(scales.max_scale)};
  }
  return hr;
}

HRESULT MapServer::Load(const FileSystemPath& document) {
  // Cleared first, so after a failed load there are no maps and Activate reports E_UNEXPECTED.
  maps_.clear();
  errors_.clear();
  path_ = document;
  // Taken before the document is read, so that a save during loading makes the times differ in
  // Activate.
  modified_time_ = path_.ModifiedTime();
  MapDocument loaded;
  RETURN_IF_FAILED(MapDocument::Load(path_, loaded));

  std::vector<MapServerInfo> maps;
  for (Map& map : loaded.maps) {
    maps.push_back({.map = std::move(map)});
    // The survey holds references into the last element, so it has to finish before the next
    // push_back, which may move the elements.
    RETURN_IF_FAILED(MapSurvey(maps.back(), errors_).Run());
  }
  maps_ = std::move(maps);
  return errors_.empty() ? S_OK : S_FALSE;
}

HRESULT MapServer::Activate() const {
  if (maps_.empty()) return Fail(E_UNEXPECTED, "The map server has no document.");
  if (path_.ModifiedTime() != modified_time_) return Fail(E_FAIL, "The map document '{}' has changed.", path_.Text());
  return S_OK;
}

// The pointer handed out is into `maps_` and goes stale at the next Load; on failure it is null.
HRESULT MapServer::GetServerInfo(std::string_view map_name, const MapServerInfo*& info) const {
  const auto found = std::ranges::find_if(
      maps_, [&](const MapServerInfo& other) { return map_name.empty() || EqualsNoCase(other.map.name, map_name); });
  info = found == maps_.end() ? nullptr : &*found;
  return info ? S_OK : Fail(E_INVALIDARG, "The map service has no map '{}'.", map_name);
}

}  // namespace zandrel
