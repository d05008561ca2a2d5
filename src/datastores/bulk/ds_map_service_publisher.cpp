#include "datastores/bulk/ds_map_service_publisher.h"

#include "module/datasets/metadata_helper.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/document/service_map.h"
#include "portal/names.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/dataset_support.h"
#include "portal/publishing/spatial_details.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPublishLog{"DSMapServicePublisher.PublishService"};
constexpr ServerLogger kMsdLog{"DSMapServicePublisher.CreateMsd()"};
constexpr LogCode kNotAddedCode{23878};
constexpr int kServerRunTimeVersion = 310;
constexpr std::string_view kFeatureServer = "FeatureServer";

// Web Mercator's extent, for a map of tables only.
constexpr double kWebMercatorHalfWidth = 20037508.342789244;

HRESULT LogFailure(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kPublishLog.LogMessage(LogLevel::kError, LogCode::kError, text);
  return hr;
}

// A document at the path is copied to the backup; an older backup gives way to it. The document itself stays until
// the new one replaces it whole, so that a run killed in between leaves its service the document that it had.
HRESULT BackUpDocument(const FileSystemPath& path) {
  if (!path.Exists()) return S_OK;
  const FileSystemPath backup = MsdBackupPath(path);
  if (const HRESULT copied = path.CopyTo(backup, FileSystemPath::IfExists::kReplace); FAILED(copied)) {
    return Fail(copied, "The map document '{}' cannot be backed up, so it is not made again. {}", path.Text(),
                DescribeFailure(copied));
  }
  return S_OK;
}

bool IsQueryTableWorkspace(const Workspace& workspace) { return workspace.Kind() == WorkspaceKind::kPostgreSQL; }

}  // namespace

FileSystemPath MsdBackupPath(const FileSystemPath& path) { return path.WithExtension(".msd_bak"); }

HRESULT OpenDataStoreWorkspace(const ServerAdmin& admin, const DataStoreItem& item, WorkspacePtr& workspace) {
  DataStoreItem found = item;
  if (found.ConnectionString().empty()) RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin, item.Path(), found));
  const std::string connection = found.ConnectionString();
  if (connection.empty()) return Fail(E_FAIL, "The data store '{}' has no connection string.", item.Path());
  return Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly);
}

HRESULT QueryTableHasObjectIdColumn(Workspace& workspace, std::string_view table_name, bool& has_column) {
  has_column = false;
  if (table_name.empty() || !IsQueryTableWorkspace(workspace)) {
    return Fail(E_FAIL, "Only a table of a PostgreSQL database is read as a query table.");
  }
  std::vector<std::string> keys;
  RETURN_IF_FAILED(workspace.GetIntegerKeyColumns(table_name, keys));
  has_column = !keys.empty();
  return S_OK;
}

HRESULT OpenDatasetFullName(const DatastoreDataset& dataset, const DatasetTypeKeywords& keywords, Workspace& workspace,
                            TablePtr& table) {
  int code = 0;
  RETURN_IF_FAILED(keywords.ToCode(dataset.type, code));
  const auto type = static_cast<DatasetType>(code);
  if (type != DatasetType::kFeatureClass && type != DatasetType::kTable && type != DatasetType::kRelationshipClass) {
    return S_FALSE;
  }
  return workspace.OpenTable(dataset.name, table);
}

// The connection of a layer to its dataset: a query table of a PostgreSQL database is read by SQL, and needs an
// ObjectID column; S_FALSE, with a warning, for one that has none.
HRESULT ConnectionOfDataset(Workspace& workspace, const DatastoreDataset& record, Table& table,
                            std::string_view connection_string, IGPMessages* warnings, DataConnection& connection) {
  if (record.dataset->type == DatasetType::kRelationshipClass || !IsQueryTableWorkspace(workspace)) {
    return GetDataConnectionFromDataset(table, connection_string, connection);
  }
  bool has_object_id = false;
  if (FAILED(QueryTableHasObjectIdColumn(workspace, record.name, has_object_id))) return E_FAIL;
  if (!has_object_id) {
    const std::string text = fmt::format(
        "Dataset {} doesn't have a field with required properties to be considered the ObjectID field.", record.name);
    kMsdLog.LogMessage(LogLevel::kWarning, LogCode::kWarning, text);
    if (warnings) warnings->AddWarning(text);
    return S_FALSE;
  }
  return GetDataConnectionFromSqlWorkspace(workspace, record.name, connection_string, connection);
}

// Adds the entry's dataset to the map as a layer or a table, and a layer's extent to `extent`. S_FALSE for a dataset
// that the service cannot show, which is left out.
HRESULT AddEntryToMap(const SvcLayerEntry& entry, Workspace& workspace, std::string_view connection_string,
                      IGPMessages* warnings, Map& map, Envelope& extent) {
  const DatastoreDataset& record = entry.dataset;
  if (!record.dataset) {
    kMsdLog.Warning("Invalid condition: dsDataset.m_ipDataset is null for {}. Skipping it.", record.name);
    return S_FALSE;
  }
  bool supported = true;
  std::string reason;
  RETURN_IF_FAILED(PortalUtils::CheckDatasetSupportedByCvfs(workspace, *record.dataset, supported, reason));
  if (!supported) {
    kMsdLog.Log(LogLevel::kDetail, kNotAddedCode, "dataset {} not added to service: {}", record.name,
                reason.empty() ? "unknown reason" : reason);
    return S_FALSE;
  }
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(record.name, table));
  if (table->IsFeatureClass() && !table->GetGeometryDef().spatial_reference.IsUnknown()) {
    map.spatial_reference = table->GetGeometryDef().spatial_reference;
  }
  DataConnection connection;
  const HRESULT connected = ConnectionOfDataset(workspace, record, *table, connection_string, warnings, connection);
  if (connected != S_OK) return connected;
  const DatasetType type = record.dataset->type;
  if (type != DatasetType::kFeatureClass && type != DatasetType::kTable && type != DatasetType::kRelationshipClass) {
    return S_FALSE;
  }
  // The member is made from the table in hand: the connection may name the database in a way that only the server's
  // services can open.
  const LayerType kind = type == DatasetType::kFeatureClass ? LayerType::kFeature : LayerType::kTable;
  Layer member{.id = static_cast<int>(map.layers.size() + map.tables.size()),
               .name = record.display_name.empty() ? ParseTableName(table->Name()).table : record.display_name,
               .type = kind,
               .data = connection};
  SyncFields(table->GetFields(), member.fields);
  (kind == LayerType::kFeature ? map.layers : map.tables).push_back(std::move(member));
  if (kind != LayerType::kFeature) return S_OK;
  Envelope layer_extent;
  Envelope projected;
  if (SUCCEEDED(table->GetExtent(layer_extent)) && !layer_extent.IsEmpty() &&
      SUCCEEDED(Project(layer_extent, map.spatial_reference, projected))) {
    extent = extent.IsEmpty() ? projected : extent.Union(projected);
  }
  return S_OK;
}

// The map's full extent: the data's, with a margin, so that a single point, or a row of points, still has an area to
// draw; the whole world in the service's own spatial reference for a map of tables only.
HRESULT SetFullExtent(Map& map, Envelope extent) {
  if (!extent.IsEmpty()) PortalUtils::PadExtent(extent);
  if (map.layers.empty()) {
    RETURN_IF_FAILED(SpatialReference::FromWkid(kServiceMapWkid, map.spatial_reference));
    extent = Envelope{-kWebMercatorHalfWidth, -kWebMercatorHalfWidth, kWebMercatorHalfWidth, kWebMercatorHalfWidth};
  }
  extent.spatial_reference = map.spatial_reference;
  map.full_extent = extent;
  return S_OK;
}

HRESULT CreateMsd(const SvcDesc& description, Workspace& workspace, std::string_view connection_string,
                  const FileSystemPath& given_path, IGPMessages* warnings) {
  if (given_path.IsEmpty()) return Fail(E_INVALIDARG, "The map document needs a path.");
  const ScopedMethodLogger scope(kMsdLog);
  const FileSystemPath path = given_path.WithExtension(".msd");
  RETURN_IF_FAILED(BackUpDocument(path));

  MapDocument document;
  RETURN_IF_FAILED(NewServiceMapDocument(document));
  Map& map = document.maps.front();
  Envelope extent;
  for (const SvcLayerEntry& entry : description.layers) {
    RETURN_IF_FAILED(AddEntryToMap(entry, workspace, connection_string, warnings, map, extent));
  }
  if (map.layers.empty() && map.tables.empty()) {
    return Fail(E_FAIL, "Failed to recreate the map doc for the service: no layers or tables were added to the map.");
  }
  RETURN_IF_FAILED(SetFullExtent(map, extent));
  return document.Save(path);
}

HRESULT DSMapServicePublisher::PublishService(const SvcDesc& description, std::string_view server_folder,
                                              std::string_view portal_folder_id, const JsonObject* options,
                                              std::vector<CreatedServiceRecord>& created) {
  const ScopedMethodLogger scope(kPublishLog);
  RETURN_IF_FAILED(
      LogFailure(Init(description, server_folder, portal_folder_id, options), "Failed to initialize variables."));
  FileSystemPath document;
  RETURN_IF_FAILED(scratch_folder_.Child(PortalUtils::MakeUniqueName() + ".msd", document));
  // The document names the database by its data store, so that it holds no password.
  RETURN_IF_FAILED(LogFailure(
      CreateMsd(description, *workspace_, DataStoreIdConnectionString(server_datastore_id_), document, warnings_),
      "Failed to create the map document."));
  RETURN_IF_FAILED(LogFailure(CreateFinalManifestAndConfig(document), "Failed to create the service draft."));
  {
    const ServerLogger log("DSMapServicePublisher.StageService");
    const ScopedMethodLogger stage_scope(log);
    RETURN_IF_FAILED(LogFailure(PortalUtils::StageServiceDefinition(draft_path_, service_definition_path_),
                                "Failed staging the service definition."));
  }
  RETURN_IF_FAILED(LogFailure(InvokePublishSD(), "Failed publishing the service."));
  if (const HRESULT hr = GetPublishResults(created); FAILED(hr)) {
    return UndoPublish(LogFailure(hr, "Failed getting the results of the publish operation."), created);
  }
  WarnIfNotStarted(created);
  if (const HRESULT hr = PostProcessItems(created); FAILED(hr)) {
    kPublishLog.Warning("Failed to post process the published items. {}", GetErrorDescription());
    return UndoPublish(hr, created);
  }
  // The service, and the portal's record of its dataset, are whole: a run that is lost after this keeps them.
  if (!created.empty() &&
      FAILED(admin_.MarkServiceMade(PortalUtils::JoinPath(created.front().service_folder, created.front().service_name),
                                    description.type))) {
    kPublishLog.Warning("The server was not told that the service {} is whole.", description.service_name);
    ClearErrorInfo();
  }
  return S_OK;
}

// A service that the publish made, but whose dataset the portal does not know, would stand in the way of the next run,
// which would take the dataset for one without a service: it is deleted, with its items.
HRESULT DSMapServicePublisher::UndoPublish(HRESULT failure, std::vector<CreatedServiceRecord>& created) const {
  created.clear();
  JsonObject result;
  if (FAILED(JsonObject::Parse(publish_result_, result))) return failure;
  const JsonValue& service = result["svcConfigInfo"];
  if (service["name"].Text().empty() || service["type"].Text().empty()) return failure;
  const std::string path = PortalUtils::JoinPath(service["folder"].Text(), service["name"].Text());
  const PreservedErrorInfo publish_failure;
  if (const HRESULT hr = admin_.DeleteConfiguration(path, service["type"].Text()); FAILED(hr)) {
    kPublishLog.LogErrorInfo(fmt::format("The service {} that the publish made cannot be deleted.", path), hr);
  }
  return failure;
}

// The publish makes a service whose start failed all the same, and says so only among the messages of the publishing
// tool inside: the run would list a service that does not answer as made, and no later run starts it.
void DSMapServicePublisher::WarnIfNotStarted(const std::vector<CreatedServiceRecord>& created) const {
  if (created.empty() || !warnings_) return;
  const std::string path = PortalUtils::JoinPath(created.front().service_folder, created.front().service_name);
  ServiceStatus status;
  if (FAILED(admin_.GetConfigurationStatus(path, description_->type, status))) return ClearErrorInfo();
  if (status.started) return;
  warnings_->Add({GPMessageType::kWarning, static_cast<int>(Message::kServiceNotStarted),
                  fmt::format("{}: {}", path, MessageText(Message::kServiceNotStarted))});
}

HRESULT DSMapServicePublisher::Init(const SvcDesc& description, std::string_view server_folder,
                                    std::string_view portal_folder_id, const JsonObject* options) {
  const ServerLogger log("DSMapServicePublisher.Init");
  const ScopedMethodLogger scope(log);
  description_ = &description;
  options_ = options ? std::optional<JsonObject>(*options) : std::nullopt;
  server_folder_ = server_folder;
  portal_folder_id_ = portal_folder_id;
  const auto step = [&](HRESULT hr, std::string_view text) {
    if (FAILED(hr)) log.LogMessage(LogLevel::kError, LogCode::kError, text);
    return hr;
  };
  RETURN_IF_FAILED(step(ReadOptions(), "Failed reading options."));
  RETURN_IF_FAILED(step(ValidateSvcDesc(), "Validation of the service description failed."));
  return step(ConnectToPortal(), "Failed to get a connection to the portal.");
}

HRESULT DSMapServicePublisher::ValidateSvcDesc() {
  const ServerLogger log("DSMapServicePublisher.ValidateSvcDesc");
  const ScopedMethodLogger scope(log);
  const SvcDesc& description = *description_;
  if (description.layers.empty()) return Fail(E_FAIL, "Invalid service for bulk-publishing: no service data found.");
  if (bulk_publish_ && description.layers.size() != 1) {
    return Fail(E_FAIL, "Invalid service for bulk-publishing: service has more than one layer.");
  }
  bool exists = false;
  RETURN_IF_FAILED(
      admin_.ServiceExists(PortalUtils::JoinPath(server_folder_, description.service_name), description.type, exists));
  if (exists) {
    log.Error("The service already exists: {}, {} on folder {}.", description.service_name, description.type,
              server_folder_);
    return Fail(E_FAIL, "The service already exists: {}, {} on folder {}.", description.service_name, description.type,
                server_folder_);
  }
  feature_service_enabled_ = description.FeatureServiceEnabled();
  if (!feature_service_enabled_) return Fail(E_NOTIMPL, "Failed: map service w/o FS not supported yet.");
  RETURN_IF_FAILED(GetDatastore());
  return OpenDataStoreWorkspace(admin_, *item_, workspace_);
}

HRESULT DSMapServicePublisher::GetDatastore() {
  datastore_id_.clear();
  for (const SvcLayerEntry& layer : description_->layers) {
    const std::string& id = layer.dataset.datastore_id;
    if (id.empty()) continue;
    if (datastore_id_.empty()) {
      datastore_id_ = id;
    } else if (!EqualsNoCase(datastore_id_, id)) {
      return Fail(E_FAIL, "Not all layers are coming from a single workspace.");
    }
  }
  if (datastore_id_.empty()) return Fail(E_FAIL, "A data store id wasn't found in any of the layer specifications.");
  if (item_) {
    std::string portal_id;
    RETURN_IF_FAILED(PortalUtils::GetDataStorePortalItemId(*item_, portal_id));
    if (portal_id.empty()) return Fail(E_FAIL, "The data store '{}' has no portal item.", item_->Path());
    if (!EqualsNoCase(portal_id, datastore_id_)) {
      return Fail(
          E_FAIL,
          "The data store of a layer in the service's definition is not the data store that this run publishes from.");
    }
  } else {
    DataStoreItem found;
    RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin_, datastore_id_, found));
    item_ = std::move(found);
  }
  server_datastore_id_ = item_->Id();
  if (!EqualsNoCase(server_datastore_id_, datastore_id_)) {
    kPublishLog.Detail("The portal and server-side Datastre IDs d not match: {}/{}", datastore_id_,
                       server_datastore_id_);
  }
  if (const std::string type = item_->Info()["dataStoreConnectionType"].Text(); !type.empty()) connection_type_ = type;
  return S_OK;
}

HRESULT DSMapServicePublisher::CreateServiceDraft(const FileSystemPath& document) {
  const SvcDesc& description = *description_;
  draft_ = ServiceDraft::Create(description.service_name, server_folder_, "MapServer", ServerType::kServer);
  ServiceManifest& manifest = draft_.Manifest();
  manifest.by_reference = true;
  ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return Fail(E_FAIL, "The service draft has no configuration.");
  RETURN_IF_FAILED(
      draft_.SetProperty(ServiceConstants::c_includeDataInSDFile, DraftPropertyGroup::kManifest, Variant("false")));
  RETURN_IF_FAILED(draft_.SetProperty(ServiceConstants::c_serverRunTimeVersion, DraftPropertyGroup::kManifest,
                                      kServerRunTimeVersion));
  RETURN_IF_FAILED(draft_.SetProperty(ServiceConstants::c_schemaLockingEnabled, DraftPropertyGroup::kServiceProperties,
                                      Variant("false")));
  JsonObject service = configuration->Json();
  service.Set("extensions", JsonArray{JsonObject{{"typeName", std::string(kFeatureServer)},
                                                 {"enabled", true},
                                                 {"capabilities", "Query"},
                                                 {"properties", JsonObject()}}});
  if (GetRegInt(kBulkPubUsePlexa, 1) != 0) {
    service.Remove("provider");
    service.Set("provider", "Plexa");
  } else {
    for (const auto& [name, value] : {std::pair{"minInstances", "0"}, {"maxInstances", "2"}, {"maxIdleTime", "180"}}) {
      service.Remove(name);
      service.Set(name, value);
    }
  }

  MapDocument map_document;
  RETURN_IF_FAILED(MapDocument::Load(document, map_document));
  if (map_document.maps.empty() || map_document.maps.front().name.empty()) {
    return Fail(E_FAIL, "The map document '{}' has no map with a name.", document.Text());
  }
  ManifestResource* resource = manifest.FirstResource();
  if (!resource) return Fail(E_FAIL, "The service draft has no resource.");
  resource->map_uri = map_document.maps.front().name;
  resource->document_id = "0";
  resource->document_path = document.Absolute().Text();

  ItemInfo& info = manifest.item_info ? *manifest.item_info : manifest.item_info.emplace();
  info.name = description.service_name;
  info.title = description.service_name;
  if (description.layers.size() == 1) {
    // What the dataset says of itself goes into the item; a dataset that says nothing is no failure.
    TablePtr table;
    if (OpenDatasetFullName(description.layers.front().dataset, keywords_, *workspace_, table) == S_OK) {
      Envelope extent;
      if (table->IsFeatureClass() && SUCCEEDED(table->GetExtent(extent))) {
        extent.spatial_reference = table->GetGeometryDef().spatial_reference;
        info.extent = extent;
      }
      std::string xml;
      PropertySet metadata;
      if (SUCCEEDED(table->GetMetadata(xml)) && !xml.empty() && SUCCEEDED(ReadMetadataProperties(xml, metadata))) {
        IgnoreFailure(MetadataHelper(metadata).UpdateItemInfo(info, true));
      }
    }
  }
  return S_OK;
}

HRESULT DSMapServicePublisher::CreateFinalManifestAndConfig(const FileSystemPath& document) {
  const ServerLogger log("DSMapServicePublisher.CreateFinalManifestAndConfig");
  const ScopedMethodLogger scope(log);
  RETURN_IF_FAILED(CreateServiceDraft(document));
  JsonObject configuration;
  RETURN_IF_FAILED(GetServiceConfigJson(configuration));
  RETURN_IF_FAILED(ApplyTemplateToServiceConfig(configuration));
  RETURN_IF_FAILED(SetServiceConfigJson(configuration));
  return SaveServiceDraft();
}

HRESULT DSMapServicePublisher::InvokePublishSD() {
  const ServerLogger log("DSMapServicePublisher.InvokePublishSD");
  const ScopedMethodLogger scope(log);
  JsonObject options{{"sdFullPath", service_definition_path_.Text()}};
  if (bulk_publish_) {
    options.Set("isBulkPublish", true);
    options.Set("dataStoreConnectionType", connection_type_);
    options.Set("bulkPubDatastoreId", server_datastore_id_);
  }
  return RunPublishTool(std::move(options));
}

}  // namespace zandrel
