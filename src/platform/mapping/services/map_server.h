#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/drawing/layer_error.h"

namespace zandrel {

// A layer or table as its document defines it, with what was found in its data.
struct LayerInfo : Layer {
  int parent_id = kNoLayerId;
  Envelope extent;  // In the map's spatial reference; empty without data.
  GeometryType geometry_type = GeometryType::kNull;
  Fields table_fields;  // Those that the layer shows, under its aliases.
};

struct MapServerInfo {
  Map map;                        // With its spatial reference and both extents filled in: ready for `MapRenderer`.
  std::vector<LayerInfo> layers;  // At any depth, each group before its members.
  std::vector<LayerInfo> tables;

  // A layer or a table; null when there is none.
  const LayerInfo* FindLayer(int id) const;
};

// What a feature server object over the map server goes by.
struct MapServerSettings {
  FileSystemPath output_directory;
  std::string virtual_output_directory;
  int max_record_count = 1000;
  bool is_ferrow_service = false;
};

// The server object of a map service, and the way to learn a document's extents. It keeps no data open (see
// `DataSources` and `MapRenderer`), and once loaded it may be shared between threads.
class MapServer {
 public:
  // From a service's properties: "filePath" is the document. "outputDir", "virtualOutputDir", "maxRecordCount" and
  // "isFerrowService" go into the settings, and "minScale" and "maxScale" replace those of the maps.
  HRESULT Construct(const PropertySet& properties);
  // Both give S_FALSE when the data of some layers cannot be opened; `Errors` says which.
  HRESULT Load(const FileSystemPath& document);
  // Fails when the document has changed or gone since it was loaded; the object must then be built anew.
  HRESULT Activate() const;

  const std::vector<LayerError>& Errors() const { return errors_; }
  const PropertySet& Properties() const { return properties_; }
  const FileSystemPath& DocumentPath() const { return path_; }
  MapServerSettings& Settings() { return settings_; }
  const MapServerSettings& Settings() const { return settings_; }

  const std::vector<MapServerInfo>& Maps() const { return maps_; }
  // These two need a loaded object.
  const MapServerInfo& DefaultMap() const { return maps_.front(); }
  const std::string& DefaultMapName() const { return DefaultMap().map.name; }
  // The name matches in any case, and the empty one is the default map's. E_INVALIDARG when there is no such map.
  HRESULT GetServerInfo(std::string_view map_name, const MapServerInfo*& info) const;

 private:
  PropertySet properties_;
  MapServerSettings settings_;
  FileSystemPath path_;
  int64_t modified_time_ = 0;
  std::vector<MapServerInfo> maps_;
  std::vector<LayerError> errors_;
};

}  // namespace zandrel
