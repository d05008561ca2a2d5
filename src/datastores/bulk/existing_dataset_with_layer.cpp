#include "datastores/bulk/existing_dataset_with_layer.h"

#include "datastores/bulk/ds_map_service_publisher.h"
#include "module/datasets/metadata_helper.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/service_map.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr std::string_view kFeatureServer = "FeatureServer";
constexpr std::string_view kMapServer = "MapServer";
constexpr LogCode kRefreshCode{23883};
constexpr Duration kPauseAfterUpdate{3000};
constexpr Duration kPauseAfterRemoteUpdate{30000};
constexpr Duration kItemPollInterval{2000};
constexpr int64_t kDefaultMaxWaitForConfiguration = 75000;

constexpr ServerLogger kRefreshLog{"ExistingDatasetWithLayer::RefreshService", {.detail = kRefreshCode}};

HRESULT MetadataOf(Table& table, PropertySet& metadata) {
  std::string xml;
  RETURN_IF_FAILED(table.GetMetadata(xml));
  if (xml.empty()) return Fail(E_FAIL, "The dataset '{}' has no metadata.", table.Name());
  return ReadMetadataProperties(xml, metadata);
}

// Each member of `source` replaces that of `target`, but those in `except` and those that are empty, objects or arrays.
void ReplaceMembers(JsonObject& target, const JsonObject& source, const PortalUtils::CaselessSet& except) {
  for (const JsonMember& member : source) {
    if (member.name.empty() || member.value.IsNull() || member.value.AsObject() || member.value.AsArray() ||
        except.contains(member.name)) {
      continue;
    }
    if (member.value.IsString() && member.value.Text().empty()) continue;
    target.Remove(member.name);
    target.Set(member.name, member.value.Clone());
  }
}

}  // namespace

std::string RemoveSyncCapability(const std::string& capabilities) {
  PortalUtils::CaselessSet parts = PortalUtils::SplitCommaList(capabilities);
  if (!parts.contains("Sync")) return capabilities;
  parts.erase("Sync");
  return PortalUtils::JoinCommaList(parts);
}

HRESULT ApplyTemplateChanges(const TemplateSvcConfig& configured, JsonObject& configuration) {
  ReplaceMembers(configuration, configured.json, {"provider", "serviceName", "type"});
  if (const std::optional<JsonObject> properties = configuration["properties"].AsObject();
      properties && configured.properties) {
    JsonObject target = *properties;
    ReplaceMembers(target, *configured.properties, {"filePath"});
  }
  JsonObject entry;
  const HRESULT found = FindServiceExtensionJson(configuration, kFeatureServer, entry);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE) return Fail(E_FAIL, "The service configuration has no feature service.");
  if (const SvcExtensionConfig* extension = configured.FindExtension(kFeatureServer)) {
    // Two names would be taken for a range of characters: they are spelt as texts.
    ReplaceMembers(entry, extension->json, {std::string("enabled"), std::string("typeName")});
    entry.Set("capabilities", RemoveSyncCapability(entry["capabilities"].Text()));
    if (const std::optional<JsonObject> properties = entry["properties"].AsObject();
        properties && extension->properties) {
      JsonObject target = *properties;
      ReplaceMembers(target, *extension->properties, {});
    }
  }
  return S_OK;
}

void RestoreMsdBackup(const FileSystemPath& document) {
  IgnoreFailure(MsdBackupPath(document).MoveTo(document, FileSystemPath::IfExists::kReplace));
}

HRESULT ExistingDatasetWithLayer::Init(const ServiceConfiguration& configuration) {
  const ServerLogger log("ExistingDatasetWithLayer::Init");
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
  configuration_ = configuration;
  int code = 0;
  DatasetName name;
  if (FAILED(keywords_.ToCode(dataset_.type, code)) ||
      context_.workspace->FindDataset(dataset_.name, static_cast<DatasetType>(code), name) != S_OK) {
    log.Error("Failed to obtain DatasetName: {}.", dataset_.name);
    return E_FAIL;
  }
  if (FAILED(context_.workspace->OpenTable(name.name, table_)) || !table_) {
    log.Error("Failed to open the dataset: {}.", dataset_.name);
    return E_FAIL;
  }
  if (!dataset_.dataset) dataset_.dataset = name;
  initialised_ = true;
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::DetectSchemaChanges() {
  const ServerLogger log("ExistingDatasetWithLayer::DetectSchemaChanges");
  if (!initialised_) return Fail(E_FAIL, "The dataset '{}' was not opened.", dataset_.name);
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
  if (!table_) {
    log.Error("Unable to open table: {}.", dataset_.name);
    return E_FAIL;
  }
  Fields service_fields;
  if (const HRESULT hr = GetFieldsFromService(service_fields); FAILED(hr)) {
    log.Error("Failed to get fields from service (From MSD)");
    return hr;
  }
  schema_changed_ = CompareFields(table_->GetFields(), service_fields, {.names_only = true}) == 1;
  if (schema_changed_) {
    log.Detail("Schema changes detected for dataset: {}.", dataset_.name);
  } else {
    log.Detail("No schema changes detected for dataset: {}.", dataset_.name);
  }
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::GetFieldsFromService(Fields& fields) const {
  const ServerLogger log("ExistingDatasetWithLayer::GetFieldsFromService");
  FileSystemPath path;
  RETURN_IF_FAILED(ServiceDocument(path));
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(path, document));
  if (document.maps.empty()) {
    log.Error("Unable get map from MSD: {}.", path.Text());
    return E_FAIL;
  }
  std::vector<FieldDescription> descriptions;
  RETURN_IF_FAILED(GetFirstMemberFieldDescriptions(document, descriptions));
  fields.clear();
  for (const FieldDescription& description : descriptions) fields.push_back({.name = description.name});
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::ServiceDocument(FileSystemPath& document) const {
  const std::string path = configuration_.Property("filePath");
  if (path.empty()) return Fail(E_FAIL, "The service '{}' names no map document.", configuration_.Name());
  document = FileSystemPath(path);
  if (!RemoteInput()) return S_OK;
  if (input_folder_.Path().IsEmpty()) {
    const ServerLogger log("ExistingDatasetWithLayer::GetFieldsFromService");
    TempFolder folder;
    HRESULT hr = folder.Create();
    if (SUCCEEDED(hr)) hr = context_.admin.GetServiceInput(configuration_.Name(), kMapServer, folder.Path());
    if (FAILED(hr)) {
      log.Error("Failed to download service input.");
      return hr;
    }
    input_folder_ = std::move(folder);
  }
  return ServerAdmin::InputCopyPath(configuration_, path, input_folder_.Path(), document);
}

HRESULT ExistingDatasetWithLayer::RefreshItemInfo() {
  const ServerLogger log("ExistingDatasetWithLayer::RefreshItemInfo");
  if (!initialised_) return Fail(E_FAIL, "The dataset '{}' was not opened.", dataset_.name);
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
  const std::string name = configuration_.Name();
  log.Detail("1: Getting service itemInfo for {}.{}.", name, kMapServer);
  JsonObject json;
  ItemInfo info;
  if (FAILED(context_.admin.GetItemInfo(name, kMapServer, json)) || FAILED(FromJson(json, info))) {
    log.Error("1: Failed to retrieve service itemInfo ({} - {}).", name, kMapServer);
    return E_FAIL;
  }
  log.Detail("2: Getting dataset.metadata.");
  PropertySet metadata;
  if (FAILED(MetadataOf(*table_, metadata))) {
    log.Error("2: Failed to get dataset.metadata.");
    return E_FAIL;
  }
  log.Detail("3: Updating service itemInfo with dataset.metadata.");
  if (const HRESULT hr = MetadataHelper(metadata).UpdateItemInfo(info, false); FAILED(hr)) {
    log.Error("3: Failed to update service.itemInfo with dataset.metadata.");
    return hr;
  }
  const JsonObject updated = ToJson(info);
  if (ServerLogger::WillLog(LogLevel::kDetail)) log.Detail("3.a: Updated service itemInfo: {}.", updated.ToString());
  log.Detail("4: Updating service with updated itemInfo.");
  if (const HRESULT hr = context_.admin.PutItemInfo(name, kMapServer, updated); FAILED(hr)) {
    log.Error("4: Failed to update service with updated itemInfo.");
    return hr;
  }
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::RecreateMsd(const FileSystemPath& document, std::string& kept_document) {
  const ServerLogger log("ExistingDatasetWithLayer::RecreateMSD");
  const ScopedMethodLogger scope(log);
  SvcDesc description;
  RETURN_IF_FAILED(description.AddLayer(dataset_));
  log.Detail("Creating MSD with DSID ({}).", document.Text());
  if (const HRESULT hr = CreateMsd(description, *context_.workspace, context_.connection_string, document);
      FAILED(hr)) {
    // The service goes on with the document that it had.
    kept_document = GetErrorDescription();
    if (kept_document.empty()) kept_document = DescribeFailure(hr);
    ClearErrorInfo();
    RestoreMsdBackup(document);
    log.Error("Failed to refresh the map document ({}) - trying to revert to previous version.",
              configuration_.ServiceName());
    return S_FALSE;
  }
  if (const HRESULT hr = UpdateMsdConnections(document); FAILED(hr)) {
    RestoreMsdBackup(document);
    log.Error("Failed to update the MSD ({}).", configuration_.ServiceName());
    return hr;
  }
  const FileSystemPath backup = MsdBackupPath(document);
  if (backup.Exists()) IgnoreFailure(backup.Delete());
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::UpdateMsdConnections(const FileSystemPath& path) const {
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(path, document));
  for (Map& map : document.maps) {
    for (Layer& layer : map.layers) {
      if (layer.type != LayerType::kFeature) continue;
      DataConnection connection = layer.data;
      connection.path = FileSystemPath();
      connection.connection_string = context_.connection_string;
      ReplaceDataConnection(layer, connection);
    }
  }
  return document.Save(path);
}

HRESULT ExistingDatasetWithLayer::ApplyUpdatesToSvcConfig() {
  JsonObject json = configuration_.Json().Clone();
  RETURN_IF_FAILED(ApplyTemplateChanges(*context_.configured, json));
  configuration_ = ServiceConfiguration(configuration_.Folder(), json);
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::GetFeatureServiceItemId(std::string& item_id) const {
  for (const ServicePortalItem& item : configuration_.PortalItems()) {
    if (item.type.empty()) return Fail(E_FAIL, "A portal item of '{}' has no type.", configuration_.Name());
    if (EqualsNoCase(item.type, kFeatureServer)) {
      item_id = item.id;
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT ExistingDatasetWithLayer::UpdateItemForEnabledFeatureService() {
  const ServerLogger log("ExistingDatasetWithLayer::UpdateItemForEnabledFeatureService", {.detail = kRefreshCode});
  const ScopedMethodLogger scope(log);
  const std::string name = configuration_.Name();
  if (name.empty()) return Fail(E_FAIL, "The service has no name.");
  log.Detail("Feature service was enabled for ({}). Updating the service item for it.", name);
  const int64_t limit = GetRegistryInteger(RegistryRoot::kLocalMachine, kSettingsKey, kMaxWaitTimeForGetConfig)
                            .value_or(kDefaultMaxWaitForConfiguration);
  std::string item_id;
  for (int64_t waited = 0; waited < limit; waited += kItemPollInterval.count()) {
    const HRESULT found = GetFeatureServiceItemId(item_id);
    RETURN_IF_FAILED(found);
    if (found == S_OK && !item_id.empty()) break;
    RETURN_IF_FAILED(context_.admin.GetConfiguration(name, kMapServer, configuration_));
    Sleep(kItemPollInterval);
  }
  if (item_id.empty()) {
    log.Error("Unable to find Feature Service Item.");
    return Fail(E_FAIL, "Unable to find Feature Service Item.");
  }
  if (FAILED(context_.portal->SetLayerPublished(dataset_.datastore_id, item_id, dataset_.ToJson()))) {
    log.Warning("Failed to associate service item to datastore({} -> {}).", item_id, dataset_.datastore_id);
  }
  JsonObject reply;
  if (!context_.portal_folder_id.empty() &&
      FAILED(context_.portal->MoveItems(item_id, context_.portal_folder_id, reply))) {
    log.Warning("Failed to move the service into folder ({} -> {}).", configuration_.ServiceName(),
                context_.portal_folder_id);
  }
  return S_OK;
}

HRESULT ExistingDatasetWithLayer::RefreshService() {
  const std::string name = configuration_.Name();
  const bool change_template = context_.apply_template_changes && context_.configured;
  if (!schema_changed_ && !feature_service_missing_ && !change_template) {
    kRefreshLog.Log(LogLevel::kScope, kRefreshCode, "No changes detected for ({}, {}).", name, kMapServer);
    return S_FALSE;
  }
  const ScopedMethodLogger scope(kRefreshLog);
  kRefreshLog.Log(LogLevel::kScope, kRefreshCode, "Refreshing service ({}, {}).", name, kMapServer);
  RETURN_IF_FAILED(context_.admin.StopConfigurationForTheJob(name, kMapServer));
  // Started again however the refresh ends, and by the server if the run is lost first; a service that stays stopped is
  // a failed refresh, whatever else it did.
  const HRESULT hr = RefreshStoppedService();
  HRESULT started = S_OK;
  std::string why;
  {
    const PreservedErrorInfo refresh_failure;
    started = context_.admin.StartConfiguration(name, kMapServer);
    if (FAILED(started)) why = GetErrorDescription();
  }
  if (FAILED(started)) {
    return Fail(started,
                "{}: The service was stopped for its refresh and could not be started again. See the server's log, "
                "then start it by hand. {}",
                name, why);
  }
  return hr;
}

bool ExistingDatasetWithLayer::ChangeConfiguration() {
  const std::string name = configuration_.Name();
  bool changed = false;
  if (feature_service_missing_) {
    kRefreshLog.Log(LogLevel::kScope, kRefreshCode, "Detected missing feature service for ({}, {}). Enabling it.", name,
                    kMapServer);
    configuration_.SetExtensionEnabled(kFeatureServer, true);
    changed = true;
  }
  if (context_.apply_template_changes && context_.configured) {
    kRefreshLog.Log(LogLevel::kScope, kRefreshCode,
                    "Detected serivce configuration changes for ({}, {}). Applying them.", name, kMapServer);
    if (FAILED(ApplyUpdatesToSvcConfig())) {
      kRefreshLog.Error("Failed to apply changes to the service configuration.");
      ServerMsgMgr::LogStepErrorAsWarning(kRefreshLog, "ApplyUpdatesToSvcConfig");
    }
    changed = true;
  }
  return changed;
}

HRESULT ExistingDatasetWithLayer::SendConfiguration(const std::string& name, bool send_input, bool update) {
  if (send_input) {
    kRefreshLog.Detail("Updating the service configuration and its input folder.");
    if (const HRESULT hr = context_.admin.SetServiceInput(configuration_, input_folder_.Path()); FAILED(hr)) {
      kRefreshLog.Error("Failed to update configuration with new prop for remote msd.");
      return hr;
    }
  } else if (update) {
    if (RemoteInput()) kRefreshLog.Detail("Updating the service configuration only.");
    if (const HRESULT hr = context_.admin.UpdateConfiguration(configuration_); FAILED(hr)) {
      kRefreshLog.Error("Failed to update configuration.");
      return hr;
    }
  }
  if (!update) return S_OK;
  Sleep(RemoteInput() ? kPauseAfterRemoteUpdate : kPauseAfterUpdate);
  return context_.admin.GetConfiguration(name, kMapServer, configuration_);
}

HRESULT ExistingDatasetWithLayer::RefreshStoppedService() {
  const std::string name = configuration_.Name();
  // Why the service keeps the document that it had, when it does.
  std::string kept_document;
  if (schema_changed_) {
    kRefreshLog.Log(LogLevel::kScope, kRefreshCode,
                    "Detected schema changes for ({}, {}). Re-creating the map doc for the service.", name, kMapServer);
    FileSystemPath document;
    RETURN_IF_FAILED(ServiceDocument(document));
    RETURN_IF_FAILED(RecreateMsd(document, kept_document));
  }
  // A containerised server's document changes only with the input folder that holds it.
  const bool send_input = schema_changed_ && RemoteInput();
  const bool changed = ChangeConfiguration();
  RETURN_IF_FAILED(SendConfiguration(name, send_input, send_input || changed));
  if (feature_service_missing_) {
    if (const HRESULT hr = UpdateItemForEnabledFeatureService(); FAILED(hr)) {
      kRefreshLog.Error("UpdateItemForEnabledFeatureService failed.");
      return hr;
    }
  }
  IgnoreFailure(context_.admin.RefreshService(name, kMapServer));
  if (!kept_document.empty()) {
    return Fail(E_FAIL,
                "The map document of the service '{}' could not be made again, so it shows the dataset as it "
                "was. {}",
                name, kept_document);
  }
  return S_OK;
}

}  // namespace zandrel
