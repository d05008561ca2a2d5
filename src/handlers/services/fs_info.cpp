#include "handlers/services/fs_info.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/map_document.h"
#include "portal/publishing/published_services.h"

namespace zandrel {

FSInfo::FSInfo(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server)
    : messages_(messages),
      work_folder_(std::move(work_folder)),
      server_connection_(server),
      server_object_admin_(std::move(server)) {}

FSInfo::~FSInfo() = default;

HRESULT FSInfo::GetDataConnectionJson(const Table& table, JsonObject& data_connection) {
  return DataConnectionToJson(DataConnectionOf(table), data_connection);
}

HRESULT FSInfoCv::Init(const ServiceConfiguration& source, const std::string& service_url) {
  static constexpr ServerLogger log("FSInfoCv::Init");
  log.Detail("Initializing FSInfo from source CV feature service.");
  source_configuration_ = source;
  service_url_ = service_url;
  const std::string path = source.Property("filePath");
  if (path.empty()) return Fail(E_FAIL, "The source service has no map document.");
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(FileSystemPath(path), document));
  if (document.maps.empty()) return S_OK;
  const Map& map = document.maps.front();
  std::vector<const Layer*> all;
  const auto add = [&](const auto& self, const std::vector<Layer>& layers) -> void {
    for (const Layer& layer : layers) {
      all.push_back(&layer);
      self(self, layer.layers);
    }
  };
  add(add, map.layers);
  add(add, map.tables);
  for (const Layer* layer : all) {
    if (layer->type == LayerType::kFeature || layer->type == LayerType::kTable) datasets_[layer->id] = layer->data;
  }
  return S_OK;
}

HRESULT FSInfoCv::GetDataConn(int id, JsonObject& data_connection) {
  static constexpr ServerLogger log("FSInfoCv::GetDataConn");
  const auto found = datasets_.find(id);
  if (found == datasets_.end()) {
    log.Error("Source feature service doesn't have a layer or table with id: {}.", id);
    return Fail(E_FAIL, "Source feature service doesn't have a layer or table with id: {}.", id);
  }
  DataSources sources;
  TablePtr table;
  HRESULT hr = sources.OpenTable(found->second, table);
  if (SUCCEEDED(hr)) hr = GetDataConnectionJson(*table, data_connection);
  if (FAILED(hr)) log.Error("GetDataConn failed.");
  return hr;
}

HRESULT FSInfoZds::Init(const ServiceConfiguration& source, const std::string& service_url) {
  static constexpr ServerLogger log("FSInfoZds::Init");
  log.Detail("Initializing FSInfo from source zds feature service.");
  source_configuration_ = source;
  service_url_ = service_url;
  JsonObject admin_info;
  if (const HRESULT hr = PortalUtils::GetHostedServiceAdminInfo(server_object_admin_, service_url_, admin_info);
      FAILED(hr)) {
    log.Error("Failed computing fsDesc for msd creation.");
    return hr;
  }
  const JsonValue& database = admin_info["adminServiceInfo"]["database"];
  const std::string factory = database["cimWorkspaceFactory"].Text();
  const std::string connection = database["cimConnectionString"].Text();
  if (factory.empty() || connection.empty()) {
    return PortalFileHandler::SetErrorInfo(E_FAIL,
                                           "Input feature service does contain valid datasource connection string.");
  }
  workspace_factory_ = factory;
  connection_string_ = connection;
  log.Detail("Initializing fsLayers.");
  RETURN_IF_FAILED(ReadLayers(admin_info, "layers", true));
  log.Detail("Initializing fsTables.");
  return ReadLayers(admin_info, "tables", false);
}

HRESULT FSInfoZds::ReadLayers(const JsonObject& admin_info, std::string_view list, bool required) {
  const std::optional<JsonArray> entries = admin_info[list].AsArray();
  if (!entries) return required ? Fail(E_FAIL, "The source service's description has no {}.", list) : S_OK;
  for (const JsonValue& entry : *entries) {
    LayerRecord record;
    const std::optional<int> id = entry["id"].AsInt();
    record.type = entry["type"].Text();
    record.table_name = entry["adminLayerInfo"]["tableName"].Text();
    if (!id || record.type.empty() || record.table_name.empty()) {
      return Fail(E_FAIL, "An entry of the source service's {} has no id, type or table.", list);
    }
    record.id = *id;
    layers_[*id] = record;
  }
  return S_OK;
}

HRESULT FSInfoZds::OpenDataset(const LayerRecord& layer, TablePtr& table) {
  static constexpr ServerLogger log("FSInfoZds::OpenDataset");
  log.Detail("Opening sourceFS.layer[n].table: {}.", layer.table_name);
  if (!workspace_) {
    DataConnection connection;
    RETURN_IF_FAILED(DataConnectionFromWorkspace(workspace_factory_, connection_string_, connection));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(
        connection.connection_string.empty()
            ? Workspace::Open(connection.path, workspace, WorkspaceAccess::kReadOnly)
            : Workspace::OpenFromString(connection.connection_string, workspace, WorkspaceAccess::kReadOnly));
    workspace_ = workspace;
  }
  if (FAILED(workspace_->OpenTable(layer.table_name, table)) || !table) {
    return PortalFileHandler::SetErrorInfo(E_FAIL, "Failed to open table/feature class for layer.");
  }
  return S_OK;
}

HRESULT FSInfoZds::GetDataConn(int id, JsonObject& data_connection) {
  static constexpr ServerLogger log("FSInfoZds::GetDataConn");
  const auto found = layers_.find(id);
  if (found == layers_.end()) {
    log.Error(
        "Invalid map doc: {}. layerDefinition points to a layer that doesn't exist in the source feature service.", id);
    return Fail(E_FAIL, "The source feature service has no layer or table {}.", id);
  }
  TablePtr table;
  if (const HRESULT hr = OpenDataset(found->second, table); FAILED(hr)) {
    log.Error("OpenDataset failed opening {}.", found->second.table_name);
    return hr;
  }
  if (const HRESULT hr = GetDataConnectionJson(*table, data_connection); FAILED(hr)) {
    log.Error("GetDataConn failed.");
    return hr;
  }
  return S_OK;
}

std::unique_ptr<FSInfo> MakeFSInfo(const ServiceConfiguration& source, const ServerMsgMgr* messages,
                                   const FileSystemPath& work_folder, const ServerConnection& server) {
  if (EqualsNoCase(source.Type(), "FeatureServer")) return std::make_unique<FSInfoZds>(messages, work_folder, server);
  return std::make_unique<FSInfoCv>(messages, work_folder, server);
}

}  // namespace zandrel
