#include "platform/mapping/document/msd_editor.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

constexpr std::string_view kSQLiteProperty = "DB_CONNECTION_PROPERTIES";

std::string MakeId(size_t map, int layer) { return fmt::format("{}:{}", map, layer); }

bool ParseId(std::string_view id, size_t& map, int& layer) {
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos) return false;
  const std::optional<int64_t> map_index = ParseInteger(id.substr(0, colon));
  const std::optional<int64_t> layer_id = ParseInteger(id.substr(colon + 1));
  if (!map_index || !layer_id || *map_index < 0) return false;
  map = static_cast<size_t>(*map_index);
  layer = static_cast<int>(*layer_id);
  return true;
}

Layer* FindIn(std::vector<Layer>& layers, int id) {
  for (Layer& layer : layers) {
    if (layer.id == id) return &layer;
    if (Layer* found = FindIn(layer.layers, id)) return found;
  }
  return nullptr;
}

bool HasData(const DataConnection& data) { return !data.connection_string.empty() || !data.path.IsEmpty(); }

bool LooksLikeOleDb(std::string_view connection_string) {
  PropertySet properties;
  return SUCCEEDED(ParseConnectString(connection_string, properties)) && properties.Has("Provider");
}

std::string TypeOfFile(LayerType layer_type, const FileSystemPath& path) {
  if (layer_type == LayerType::kRaster) return std::string(WorkspaceFactoryType::kRaster);
  if (path.HasExtension(".gdb")) return std::string(WorkspaceFactoryType::kFileGeodatabase);
  if (path.HasExtension(".gpkg") || path.HasExtension(".geodatabase") || path.HasExtension(".sqlite")) {
    return std::string(WorkspaceFactoryType::kSQLite);
  }
  if (path.HasExtension(".csv")) return std::string(WorkspaceFactoryType::kTextFile);
  return std::string(WorkspaceFactoryType::kShapefile);
}

}  // namespace

namespace {

std::string TypeOf(LayerType layer_type, const DataConnection& data) {
  if (data.connection_string.empty()) return TypeOfFile(layer_type, data.path);
  return std::string(LooksLikeOleDb(data.connection_string) ? WorkspaceFactoryType::kOleDb
                                                            : WorkspaceFactoryType::kGvx);
}

HRESULT ConnectionStringOf(const DataConnection& data, std::string_view type, std::string& connection_string) {
  if (IsDatabaseFactoryType(type)) {
    connection_string = data.connection_string;
    return S_OK;
  }
  PropertySet properties;
  properties.Set(EqualsNoCase(type, WorkspaceFactoryType::kSQLite) ? kSQLiteProperty : ConnectionProperty::kDatabase,
                 data.path.Text());
  return BuildConnectString(properties, connection_string);
}

// A path of a file-based connection: the path itself, or "DATABASE=<path>" and its kin.
FileSystemPath PathOf(std::string_view text) {
  if (text.find('=') == std::string_view::npos) return FileSystemPath(text);
  PropertySet properties;
  if (FAILED(ParseConnectString(text, properties))) {
    ClearErrorInfo();
    return FileSystemPath(text);
  }
  const std::string database = properties[ConnectionProperty::kDatabase].Text();
  return database.empty() ? FileSystemPath(properties[kSQLiteProperty].Text()) : FileSystemPath(database);
}

}  // namespace

bool IsDatabaseFactoryType(std::string_view type) {
  return EqualsNoCase(type, WorkspaceFactoryType::kGvx) || EqualsNoCase(type, WorkspaceFactoryType::kOleDb);
}

HRESULT MsdEditor::Open(const FileSystemPath& path) {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(path, document));
  document_ = std::move(document);
  path_ = path;
  open_ = true;
  return S_OK;
}

HRESULT MsdEditor::Save() const {
  if (!open_) return Fail(E_UNEXPECTED, "No map document is open.");
  return document_.Save(path_);
}

void MsdEditor::Close() {
  document_ = {};
  path_ = {};
  open_ = false;
}

std::vector<std::string> MsdEditor::FrameNames() const {
  std::vector<std::string> names;
  names.reserve(document_.maps.size());
  for (const Map& map : document_.maps) names.push_back(map.name);
  return names;
}

HRESULT MsdEditor::LayerIds(std::string_view frame, std::vector<std::string>& ids) const {
  ids.clear();
  for (size_t i = 0; i < document_.maps.size(); ++i) {
    if (!EqualsNoCase(document_.maps[i].name, frame)) continue;
    for (const Layer& layer : document_.maps[i].layers) ids.push_back(MakeId(i, layer.id));
    return S_OK;
  }
  return Fail(E_INVALIDARG, "The document has no map '{}'.", frame);
}

HRESULT MsdEditor::TableIds(std::string_view frame, std::vector<std::string>& ids) const {
  ids.clear();
  for (size_t i = 0; i < document_.maps.size(); ++i) {
    if (!EqualsNoCase(document_.maps[i].name, frame)) continue;
    for (const Layer& table : document_.maps[i].tables) ids.push_back(MakeId(i, table.id));
    return S_OK;
  }
  return Fail(E_INVALIDARG, "The document has no map '{}'.", frame);
}

HRESULT MsdEditor::SublayerIds(std::string_view id, std::vector<std::string>& ids) const {
  ids.clear();
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  const std::string map = std::string(id.substr(0, id.find(':')));
  for (const Layer& child : layer->layers) ids.push_back(map + ":" + std::to_string(child.id));
  return S_OK;
}

bool MsdEditor::IsDataLayer(std::string_view id) const {
  const Layer* layer = nullptr;
  if (FAILED(Find(id, layer))) {
    ClearErrorInfo();
    return false;
  }
  return layer->type != LayerType::kGroup && (HasData(layer->data) || !layer->sources.empty());
}

HRESULT MsdEditor::DisplayName(std::string_view id, std::string& name) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  name = layer->name;
  return S_OK;
}

HRESULT MsdEditor::DatasetName(std::string_view id, std::string& name) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  name = layer->data.dataset.empty() && !layer->data.path.IsEmpty() ? layer->data.path.BaseName() : layer->data.dataset;
  return S_OK;
}

HRESULT MsdEditor::FactoryType(std::string_view id, std::string& type) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  if (!HasData(layer->data)) return Fail(E_FAIL, "The layer '{}' has no data source.", layer->name);
  type = TypeOf(layer->type, layer->data);
  return S_OK;
}

HRESULT MsdEditor::ConnectionString(std::string_view id, std::string& connection_string) const {
  const Layer* layer = nullptr;
  std::string type;
  RETURN_IF_FAILED(Find(id, layer));
  RETURN_IF_FAILED(FactoryType(id, type));
  return ConnectionStringOf(layer->data, type, connection_string);
}

HRESULT MsdEditor::UpdateConnection(std::string_view id, std::string_view connection_string,
                                    std::string_view factory_type, std::string_view dataset, bool validate) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  if (connection_string.empty()) return Fail(E_INVALIDARG, "The new connection of '{}' is empty.", layer->name);
  DataConnection data = layer->data;
  data.connection_string = connection_string;
  data.path = {};
  if (!dataset.empty()) data.dataset = dataset;
  if (validate && !EqualsNoCase(factory_type, WorkspaceFactoryType::kOleDb)) RETURN_IF_FAILED(Validate(*layer, data));
  layer->data = std::move(data);
  return S_OK;
}

HRESULT MsdEditor::UpdateDataPath(std::string_view id, const FileSystemPath& path, bool validate) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "The new path of '{}' is empty.", layer->name);
  DataConnection data = layer->data;
  data.path = path;
  data.connection_string.clear();
  if (validate) RETURN_IF_FAILED(Validate(*layer, data));
  layer->data = std::move(data);
  return S_OK;
}

bool MsdEditor::IsFunctionRasterLayer(std::string_view id) const {
  const Layer* layer = nullptr;
  if (FAILED(Find(id, layer))) {
    ClearErrorInfo();
    return false;
  }
  return layer->type == LayerType::kRaster && !layer->raster_function.empty();
}

HRESULT MsdEditor::ConnectionStrings(std::string_view id, std::vector<std::string>& connection_strings) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  connection_strings.clear();
  if (layer->sources.empty()) {
    if (!HasData(layer->data)) return S_OK;
    RETURN_IF_FAILED(ConnectionString(id, connection_strings.emplace_back()));
    return S_OK;
  }
  for (const DataConnection& source : layer->sources) {
    RETURN_IF_FAILED(ConnectionStringOf(source, TypeOf(layer->type, source), connection_strings.emplace_back()));
  }
  return S_OK;
}

HRESULT MsdEditor::FactoryTypes(std::string_view id, std::vector<std::string>& types) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  types.clear();
  if (layer->sources.empty()) {
    if (HasData(layer->data)) types.push_back(TypeOf(layer->type, layer->data));
    return S_OK;
  }
  for (const DataConnection& source : layer->sources) types.push_back(TypeOf(layer->type, source));
  return S_OK;
}

HRESULT MsdEditor::UpdateFunctionRasterConnections(std::string_view id, const std::vector<std::string>& connections,
                                                   bool validate) {
  std::vector<std::string> types;
  RETURN_IF_FAILED(FactoryTypes(id, types));
  return UpdateMultipleConnections(id, connections, std::vector<std::string>(connections.size()), types, validate);
}

HRESULT MsdEditor::UpdateMultipleConnections(std::string_view id, const std::vector<std::string>& connections,
                                             const std::vector<std::string>& datasets,
                                             const std::vector<std::string>& types, bool validate) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  const size_t count = layer->sources.size();
  if (count == 0 || connections.size() != count || datasets.size() != count || types.size() != count) {
    return Fail(E_INVALIDARG, "The layer '{}' has {} sources, and {} new connections were given.", layer->name, count,
                connections.size());
  }
  std::vector<DataConnection> sources = layer->sources;
  for (size_t i = 0; i < count; ++i) {
    DataConnection& source = sources[i];
    if (connections[i].empty()) return Fail(E_INVALIDARG, "A new connection of '{}' is empty.", layer->name);
    if (IsDatabaseFactoryType(types[i])) {
      source.connection_string = connections[i];
      source.path = {};
    } else {
      source.path = PathOf(connections[i]);
      source.connection_string.clear();
    }
    if (!datasets[i].empty()) source.dataset = datasets[i];
    if (validate && !EqualsNoCase(types[i], WorkspaceFactoryType::kOleDb)) RETURN_IF_FAILED(Validate(*layer, source));
  }
  layer->sources = std::move(sources);
  return S_OK;
}

std::string MsdEditor::MakeLayerId(size_t map, int layer) { return MakeId(map, layer); }

HRESULT MsdEditor::DisplayField(std::string_view id, std::string& field) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  field = layer->display_field;
  return S_OK;
}

HRESULT MsdEditor::SetDisplayField(std::string_view id, std::string_view field) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  layer->display_field = field;
  return S_OK;
}

HRESULT MsdEditor::Time(std::string_view id, std::optional<LayerTime>& time) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  time = layer->time;
  return S_OK;
}

HRESULT MsdEditor::SetTime(std::string_view id, std::optional<LayerTime> time) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  layer->time = std::move(time);
  return S_OK;
}

HRESULT MsdEditor::FrameTime(std::string_view frame, std::optional<MapTime>& time) const {
  Map* map = nullptr;
  RETURN_IF_FAILED(const_cast<MsdEditor*>(this)->FindMap(frame, map));
  time = map->time;
  return S_OK;
}

HRESULT MsdEditor::SetFrameTime(std::string_view frame, std::optional<MapTime> time) {
  Map* map = nullptr;
  RETURN_IF_FAILED(FindMap(frame, map));
  map->time = std::move(time);
  return S_OK;
}

HRESULT MsdEditor::UsesSourceMetadata(std::string_view id, bool& uses) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  uses = layer->use_source_metadata;
  return S_OK;
}

HRESULT MsdEditor::LayerMetadata(std::string_view id, std::string& xml) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  xml = layer->metadata;
  return S_OK;
}

HRESULT MsdEditor::SourceMetadata(std::string_view id, std::string& xml) const {
  const Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  if (!IsDataLayer(id) || layer->type == LayerType::kRaster) {
    return Fail(E_FAIL, "The layer '{}' reads no table, so it has no source metadata.", layer->name);
  }
  DataSources sources;
  TablePtr table;
  RETURN_IF_FAILED(sources.OpenTable(layer->data, table));
  return table->GetMetadata(xml);
}

HRESULT MsdEditor::SetLayerMetadata(std::string_view id, std::string_view xml, bool use_source_metadata) {
  Layer* layer = nullptr;
  RETURN_IF_FAILED(Find(id, layer));
  layer->metadata = xml;
  layer->use_source_metadata = use_source_metadata;
  return S_OK;
}

HRESULT MsdEditor::FindMap(std::string_view frame, Map*& map) {
  if (!open_) return Fail(E_UNEXPECTED, "No map document is open.");
  for (Map& candidate : document_.maps) {
    if (EqualsNoCase(candidate.name, frame)) {
      map = &candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The document has no map '{}'.", frame);
}

HRESULT MsdEditor::Validate(const Layer& layer, const DataConnection& data) const {
  if (layer.type == LayerType::kRaster) {
    if (data.path.Exists()) return S_OK;
    return Fail(E_FAIL, "No data is found for '{}' at its new place.", layer.name);
  }
  DataSources sources;
  TablePtr table;
  if (const HRESULT hr = sources.OpenTable(data, table); FAILED(hr)) {
    return Fail(E_FAIL, "No data is found for '{}' at its new place: {}", layer.name, DescribeFailure(hr));
  }
  return S_OK;
}

HRESULT MsdEditor::Find(std::string_view id, Layer*& layer) {
  const Layer* found = nullptr;
  RETURN_IF_FAILED(std::as_const(*this).Find(id, found));
  layer = const_cast<Layer*>(found);
  return S_OK;
}

HRESULT MsdEditor::Find(std::string_view id, const Layer*& layer) const {
  size_t map = 0;
  int layer_id = kNoLayerId;
  if (!open_) return Fail(E_UNEXPECTED, "No map document is open.");
  if (!ParseId(id, map, layer_id) || map >= document_.maps.size()) {
    return Fail(E_INVALIDARG, "'{}' names no layer of the document.", id);
  }
  auto& maps = const_cast<std::vector<Map>&>(document_.maps);
  Layer* found = FindIn(maps[map].layers, layer_id);
  if (!found) found = FindIn(maps[map].tables, layer_id);
  if (!found) return Fail(E_INVALIDARG, "'{}' names no layer of the document.", id);
  layer = found;
  return S_OK;
}

}  // namespace zandrel
