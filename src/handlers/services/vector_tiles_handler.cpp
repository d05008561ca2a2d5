/*
 * Publishes a vector tile service drawn from a feature service's data. Publish checks the options
 * and connects, then PublishVectorTileService runs the steps in a fixed order. The steps pass
 * their data through members: the portal's JSON is read into them, the map document is pointed at
 * the source's data, the map and root.json are written to disk, and only then is the finished
 * configuration added to the server. A failing step ends the run with its HRESULT, but once the
 * service is created, a failed start or item refresh is only logged.
 */
#include "handlers/services/vector_tiles_handler.h"

#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

// Step logs through this too, so a failure of any step appears under CreateVTService, with the
// message telling which step it was.
constexpr ServerLogger kLog("FeatureServiceToVectorHandler::CreateVTService");
constexpr char kVectorTileServer[] = "VectorTileServer";
// Goes into both root.json and the service configuration, so that the two agree.
constexpr char kCapabilities[] = "TilesOnly,Tilemap";

// Runs one step; a failure is logged with the step's message and returned.
HRESULT Step(HRESULT hr, std::string_view message) {
  // The message goes to the log only; the caller gets the step's own HRESULT.
  if (FAILED(hr)) kLog.Error("{}", message);
  return hr;
}

// Removes the name first, so that the new value does not depend on how Set treats a name that is
// already there.
void Replace(JsonObject& object, std::string_view name, JsonValue value) {
  object.Remove(name);
  object.Set(name, std::move(value));
}

}  // namespace

FeatureServiceToVectorHandler::~FeatureServiceToVectorHandler() = default;

HRESULT FeatureServiceToVectorHandler::Init(const PortalHandlerInitParams&) {
  return InvalidInitCall("FeatureServiceToVectorHandler");
}

HRESULT FeatureServiceToVectorHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                               JsonObject* publish_options, std::string& results) {
  if (publish_options == nullptr) return SetErrorInfo(E_FAIL, "The publish options are missing.");
  RETURN_IF_FAILED(ReadServiceAndOutputType(*publish_options, {"VectorTiles"}));
  // Without a portal there is no client, and the new item is not refreshed.
  RETURN_IF_FAILED(CreatePortalConnection());
  RETURN_IF_FAILED(ResolveServiceUrl());
  return PublishVectorTileService(publish_parameters, *publish_options, results);
}

// The order matters. CheckTarget needs the administration from GetServerSystemDirs, the folder
// from ReadPubOptions and the name from GetInputs, and it must pass before the first folder is
// made.
HRESULT FeatureServiceToVectorHandler::PublishVectorTileService(const JsonObject& publish_parameters,
                                                                const JsonObject& publish_options,
                                                                std::string& results) {
  RETURN_IF_FAILED(Step(GetSourceServiceConfiguration(source_configuration_), "GetInputServiceConfiguration failed."));
  RETURN_IF_FAILED(Step(GetServerSystemDirs(), "GetServerSystemDirs failed."));
  RETURN_IF_FAILED(Step(ReadPubOptions(publish_options), "ReadPubOptions failed."));
  RETURN_IF_FAILED(Step(GetInputs(publish_parameters), "GetInputs failed."));
  RETURN_IF_FAILED(Step(CheckTarget(), "CheckTarget failed."));
  // Without a target folder there is nothing to create: the service's input folder then lies
  // directly in the server's input directory.
  if (!target_folder_.empty()) {
    RETURN_IF_FAILED(Step(ZandrelHelper::CreateFolderIfNotPresent(*server_object_admin_, target_folder_),
                          "CreateServiceFolder failed."));
  }
  // Has to follow GetInputs, which strips portalProperties from the configuration by way of
  // PrepareServiceConfig.
  SetPortalPropsOnVTConfig();
  RETURN_IF_FAILED(Step(InitFSInfo(), "InitFSInfo failed."));
  // First the layers (false), then the tables (true). Both passes edit the map document in memory,
  // so they must be done before SaveVTMapAndUpdateConfig writes it out.
  RETURN_IF_FAILED(Step(UpdateDataConnections(false), "UpdateMapDoc4VTDataConns failed."));
  RETURN_IF_FAILED(Step(UpdateDataConnections(true), "UpdateMapDoc4VTDataConns failed."));
  RETURN_IF_FAILED(Step(SaveVTMapAndUpdateConfig(), "SaveVTMapAndUpdateConfig failed."));
  RETURN_IF_FAILED(Step(CreateCacheFolder(), "CreateCacheFolder failed."));
  // Last edit of the service properties before CreateVTService builds the configuration from them.
  SetDirsOnVTConfig();
  RETURN_IF_FAILED(Step(CreateVTService(), "CreateVTService failed."));
  // The service exists by now, so neither of the remaining steps can turn the run into a failure.
  RefreshItem();
  WriteResults(results);
  return S_OK;
}

// RequireServerAdmin comes first because server_object_admin_ is dereferenced right after it, and
// again by the later steps without another check.
HRESULT FeatureServiceToVectorHandler::GetServerSystemDirs() {
  RETURN_IF_FAILED(RequireServerAdmin());
  RETURN_IF_FAILED(server_object_admin_->GetServerDirectory(ServerDirectoryType::kCache, cache_dir_));
  RETURN_IF_FAILED(server_object_admin_->GetServerDirectory(ServerDirectoryType::kOutput, output_dir_));
  return server_object_admin_->GetServerDirectory(ServerDirectoryType::kInput, input_dir_);
}

HRESULT FeatureServiceToVectorHandler::ReadPubOptions(const JsonObject& publish_options) {
  ServerLogger("FeatureServiceToVectorHandler::ReadPubOptions").Detail("Reading target folder and output itemId.");
  target_folder_ = publish_options["targetFolder"].Text();
  // Only the first entry is used: it names the portal item that the service will belong to. The
  // check for an empty array has to come before the [0] below.
  const JsonArray reserved = publish_options["servicesPortalInfo"].Elements();
  if (reserved.IsEmpty()) return SetErrorInfo(E_FAIL, "The publish options have no servicesPortalInfo.");
  output_item_type_ = reserved[0]["type"].Text();
  output_item_id_ = reserved[0]["itemId"].Text();
  return S_OK;
}

HRESULT FeatureServiceToVectorHandler::GetInputs(const JsonObject& publish_parameters) {
  ServerLogger("FeatureServiceToVectorHandler::GetInputs")
      .Detail("Reading the information from the pubParameters (mapdocument, vectorTileProperties, service).");
  service_name_ = publish_parameters["name"].Text();
  if (service_name_.empty()) return SetErrorInfo(E_FAIL, "publishParameters.name is missing");
  const std::optional<JsonObject> map_document = publish_parameters["mapdocument"].AsObject();
  if (!map_document) return SetErrorInfo(E_FAIL, "Invalid pubParameters: no mapdocument property found.");
  // A clone, because UpdateDataConnections rewrites the connections inside it and the caller's
  // parameters must stay as they are.
  map_document_ = map_document->Clone();
  const std::optional<JsonObject> properties = publish_parameters["vectorTileProperties"].AsObject();
  if (!properties) return SetErrorInfo(E_FAIL, "Invalid pubParameters: no vectorTileProperties property found.");
  vector_tile_properties_ = properties->Clone();
  // These three overrule what the portal sent. CreateCacheFolder later writes the object out as
  // root.json, so this is the last place where its content changes.
  Replace(vector_tile_properties_, "currentVersion", server_connection_.Version());
  Replace(vector_tile_properties_, "name", service_name_);
  Replace(vector_tile_properties_, "capabilities", kCapabilities);

  const std::optional<JsonObject> settings = publish_parameters["settings"].AsObject();
  if (!settings) return SetErrorInfo(E_FAIL, "Invalid pubParameters: no settings property found.");
  const std::optional<JsonObject> service = (*settings)["service"].AsObject();
  if (!service) return SetErrorInfo(E_FAIL, "Invalid pubParameters: no settings.service property found.");
  service_json_ = service->Clone();
  // The service, its folders and the results all go by "name": a second name in the settings could make this run
  // replace another service's cache.
  if (const std::string other = service_json_["serviceName"].Text(); !other.empty() && other != service_name_) {
    ServerLogger("FeatureServiceToVectorHandler::GetInputs")
        .Warning("settings.service.serviceName {} is not the service's name {}; the name is used.", other,
                 service_name_);
  }
  const std::optional<JsonObject> service_properties = service_json_["properties"].AsObject();
  if (!service_properties) return SetErrorInfo(E_FAIL, "Invalid pubParameters: no settings.service.properties.");
  // Not cloned, unlike the others, and never set back into service_json_. The isCached, filePath
  // and directory values written through it later must land in the object that service_json_
  // holds, or CreateVTService would send a configuration without them.
  service_properties_ = *service_properties;
  // Needs service_name_, service_json_ and service_properties_, so it runs after all of them are
  // filled.
  PrepareServiceConfig();
  return S_OK;
}

HRESULT FeatureServiceToVectorHandler::CheckTarget() const {
  // An empty folder is valid and means none, so only a given one is checked; the service name is
  // always checked.
  if (!target_folder_.empty()) RETURN_IF_FAILED(CheckPlainName("folder", target_folder_));
  RETURN_IF_FAILED(CheckPlainName("service name", service_name_));
  bool exists = false;
  const std::string full_name = PortalUtils::JoinPath(target_folder_, service_name_);
  // A query that fails ends the run as well: without an answer, an existing service's folders
  // could be deleted by the later steps.
  RETURN_IF_FAILED(server_object_admin_->ServiceExists(full_name, kVectorTileServer, exists));
  if (exists) {
    return SetErrorInfo(E_ALREADYEXISTS,
                        fmt::format("The service {}.{} exists already.", full_name, kVectorTileServer));
  }
  return S_OK;
}

// Drops what the portal sent for these members, then writes fixed values. All but portalProperties
// are set again here; that one stays absent until SetPortalPropsOnVTConfig. Both instance counts
// become 0 and the extensions an empty array, whatever was asked for.
void FeatureServiceToVectorHandler::PrepareServiceConfig() {
  for (const char* name : {"provider", "capabilities", "type", "minInstancesPerNode", "maxInstancesPerNode",
                           "portalProperties", "extensions"}) {
    service_json_.Remove(name);
  }
  service_json_.Set("provider", "Corvane11");
  service_json_.Set("capabilities", kCapabilities);
  service_json_.Set("type", kVectorTileServer);
  service_json_.Set("minInstancesPerNode", 0);
  service_json_.Set("maxInstancesPerNode", 0);
  service_json_.Set("extensions", JsonArray());
  Replace(service_json_, "serviceName", service_name_);
  // The string "true", not a JSON boolean as isHosted is in the portal properties.
  Replace(service_properties_, "isCached", "true");
}

void FeatureServiceToVectorHandler::SetPortalPropsOnVTConfig() {
  ServerLogger("FeatureServiceToVectorHandler::SetPortalPropsOnVTConfig")
      .Detail("Setting the portal properties on the vector tile configuration (isHosted, itemId, type).");
  // One portal item, the one read by ReadPubOptions. The key is spelled itemID here, while the
  // publish options spell it itemId.
  Replace(service_json_, "portalProperties",
          JsonObject{{"isHosted", true},
                     {"portalItems", JsonArray{JsonObject{{"itemID", output_item_id_}, {"type", output_item_type_}}}}});
}

HRESULT FeatureServiceToVectorHandler::InitFSInfo() {
  static constexpr ServerLogger log("FeatureServiceToVectorHandler::InitFSInfo");
  // An empty type leaves nothing to choose the kind of source by, so the run stops before
  // MakeFSInfo is asked.
  if (source_configuration_.Type().empty()) {
    log.Error("GetFSTypeFromConfig failed.");
    return E_UNEXPECTED;
  }
  fs_info_ = MakeFSInfo(source_configuration_, messages_, work_folder_, server_connection_);
  if (const HRESULT hr = fs_info_->Init(source_configuration_, service_url_); FAILED(hr)) {
    // Only the log's label depends on the type here: "FeatureServer" in any case of letters gives
    // FSInfoZds, anything else FSInfoCv.
    log.Error("{}.Init failed.",
              EqualsNoCase(source_configuration_.Type(), "FeatureServer") ? "FSInfoZds" : "FSInfoCv");
    return hr;
  }
  // Announces the two UpdateDataConnections passes that follow, hence the other log name.
  ServerLogger("FeatureServiceToVectorHandler::UpdateMapDoc4VTDataConns")
      .Detail("Updating the map's data conns to point to those of the sourceFS.");
  return S_OK;
}

// One loop serves both kinds. They differ in the members read and in where the connection goes: a
// table definition holds it itself, a layer holds it in its featureTable. The first bad element
// ends the pass, with the earlier ones already changed in memory.
HRESULT FeatureServiceToVectorHandler::UpdateDataConnections(bool tables) {
  const ServerLogger log(tables ? "FeatureServiceToVectorHandler::UpdateDataConnectionsForTables"
                                : "FeatureServiceToVectorHandler::UpdateDataConnectionsForLayers");
  const std::string_view kind = tables ? "table" : "layer";
  log.Detail("{}", tables ? "Updating the map.table[n].dataConn to point to the sourceFS.table[n].table for all tables."
                          : "Updating the map.layer[n].dataConn to point to the sourceFS.layer[n].featureClass for all "
                            "layers.");
  const std::optional<JsonArray> definitions =
      map_document_[tables ? "tableDefinitions" : "layerDefinitions"].AsArray();
  // A map without this array is valid; one with only layers passes through the table pass
  // unchanged.
  if (!definitions) {
    log.Detail("{}", tables ? "Map has no tableDefinitions. No-op." : "Map has no layer definitions. No-op.");
    return S_OK;
  }
  for (const JsonValue& element : *definitions) {
    std::optional<JsonObject> definition = element.AsObject();
    if (!definition) return E_FAIL;
    std::string name = (*definition)["name"].Text();
    // The placeholder serves the messages only and is not written to the map.
    if (name.empty()) name = tables ? "tableHasNoName" : "layerHasNoName";
    log.Detail("Working on {} {}.", kind, name);
    const std::string type = (*definition)["type"].Text();
    // Skipped before the id check, so a group layer needs no serviceLayerID. Its children are not
    // looked up from here; only elements of the array itself are handled.
    if (!tables && EqualsNoCase(type, "CIMGroupLayer")) {
      log.Detail("Layer {} is a group layer, skipping it.", name);
      continue;
    }
    const std::optional<int> id = (*definition)[tables ? "serviceTableID" : "serviceLayerID"].AsInt();
    // 0 is a valid id; a missing one or -1 is refused, since there would be no source table to ask
    // for.
    if (!id || *id < 0) {
      log.Error("Invalid map doc: {}. {}Definition doesn't have the property {} or its value is invalid.", name, kind,
                tables ? "serviceTableID" : "serviceLayerID");
      return SetErrorInfo(E_FAIL, fmt::format("The {} {} of the map document has no id in the source.", kind, name));
    }
    if (!tables && !EqualsNoCase(type, "CIMFeatureLayer")) {
      log.Error("Invalid map doc: {}. unsupported layer type ({}).", name, type);
      return SetErrorInfo(E_FAIL, fmt::format("The layer {} is of the type {}, which cannot be tiled.", name, type));
    }
    // Nothing puts the holder back into the map, so the change below must reach the map document's
    // own object.
    std::optional<JsonObject> holder = tables ? definition : (*definition)["featureTable"].AsObject();
    if (!holder) return SetErrorInfo(E_FAIL, fmt::format("The layer {} has no featureTable.", name));
    JsonObject connection;
    // Looked up by the source's id, not by position: the map's first layer with serviceLayerID 3
    // gets the connection of the source's layer 3.
    if (const HRESULT hr = fs_info_->GetDataConn(*id, connection); FAILED(hr)) {
      log.Error("GetDataConn failed for {}.", name);
      return hr;
    }
    Replace(*holder, "dataConnection", connection);
    log.Detail("Done working on {} {}.", kind, name);
  }
  log.Detail("Done updating all the {}s.", kind);
  return S_OK;
}

// With the input directory /in, the target folder Maps and the name Roads, the map is saved in
// /in/Maps/Roads.VectorTileServer. Each Child call extends `folder` in place and may refuse the
// name.
HRESULT FeatureServiceToVectorHandler::SaveVTMapAndUpdateConfig() {
  static constexpr ServerLogger log("FeatureServiceToVectorHandler::SaveVTMapAndUpdateConfig");
  log.Detail("Creating the input folder.");
  FileSystemPath folder(input_dir_.physical_path);
  if (!target_folder_.empty()) RETURN_IF_FAILED(folder.Child(target_folder_, folder));
  RETURN_IF_FAILED(folder.Child(service_name_ + "." + kVectorTileServer, folder));
  // No service has the name (`CheckTarget`), so this is what a failed run left.
  if (folder.IsDirectory()) IgnoreFailure(folder.DeleteTree());
  if (FAILED(folder.CreateDirectories())) return SetErrorInfo(E_FAIL, "Failed to create input folder for service.");
  input_folder_ = folder;
  log.Detail("Saving the map in the input folder.");
  FileSystemPath document;
  RETURN_IF_FAILED(WriteMapDocumentMsd(map_document_, folder, document));
  log.Detail("Updating config with map in input folder.");
  // The service finds its map by this path, so it is set only after the document has been written.
  Replace(service_properties_, "filePath", document.Text());
  return S_OK;
}

HRESULT FeatureServiceToVectorHandler::CreateCacheFolder() {
  static constexpr ServerLogger log("FeatureServiceToVectorHandler::CreateCacheFolder");
  FileSystemPath folder;
  RETURN_IF_FAILED(GetVectorServiceFolder(FileSystemPath(cache_dir_.physical_path),
                                          PortalUtils::JoinPath(target_folder_, service_name_), folder));
  // Only this subfolder is deleted and made anew; anything else in the service's cache folder
  // stays.
  folder = folder / kLiveVectorCacheFolder;
  log.Detail("Creating the cache folder for the service: {}.", folder.Text());
  if (folder.Exists()) IgnoreFailure(folder.DeleteTree());
  if (FAILED(folder.CreateDirectories())) return SetErrorInfo(E_FAIL, "Unable to create cache folder for service.");
  cache_folder_ = folder;
  log.Detail("Writing root.json to the cache folder.");
  // Written after the folder is recreated, as the delete above would take it away. The content is
  // the portal's properties with the version, name and capabilities set by GetInputs.
  if (FAILED(PortalUtils::JsonToFile(vector_tile_properties_, folder / "root.json"))) {
    return SetErrorInfo(E_FAIL, "Unable to save vector tile properties as root.json to input folder.");
  }
  return S_OK;
}

// Gives the cache and output directories each as a physical and a virtual path. The input
// directory is not among them; the configuration knows it only through filePath.
void FeatureServiceToVectorHandler::SetDirsOnVTConfig() {
  Replace(service_properties_, "cacheDir", cache_dir_.physical_path);
  Replace(service_properties_, "virtualCacheDir", cache_dir_.virtual_path);
  Replace(service_properties_, "outputDir", output_dir_.physical_path);
  Replace(service_properties_, "virtualOutputDir", output_dir_.virtual_path);
}

HRESULT FeatureServiceToVectorHandler::CreateVTService() {
  kLog.Detail("Converting json config to soConfig.");
  // The service is added as stopped and started by a call of its own, so a failed start can be
  // told from a failed creation.
  Replace(service_json_, "configuredState", "STOPPED");
  // Built from service_json_ as it stands now, so every edit has to be made before this line.
  const ServiceConfiguration configuration(target_folder_, service_json_);
  kLog.Detail("Calling /admin/services/createService.");
  RETURN_IF_FAILED(server_object_admin_->AddConfiguration(configuration));
  kLog.Detail("Starting the service.");
  const std::string full_name = PortalUtils::JoinPath(target_folder_, service_name_);
  // A failed start still returns S_OK, since the service has been created. The error info is
  // logged first and then cleared, so that the success does not carry a stale error.
  if (const HRESULT hr = server_object_admin_->StartConfiguration(full_name, kVectorTileServer); FAILED(hr)) {
    kLog.Warning("Service configuration created, but failed to start.");
    kLog.LogErrorInfo("The start failed.", hr);
    ClearErrorInfo();
  }
  return S_OK;
}

void FeatureServiceToVectorHandler::RefreshItem() const {
  static constexpr ServerLogger log("FeatureServiceToVectorHandler::PostProcess");
  // There is no client when the run has no portal, and then no item to refresh.
  if (!portal_client_) return;
  std::string folder;
  HRESULT hr = portal_client_->GetPortalItemFolder(output_item_id_, folder);
  if (SUCCEEDED(hr)) {
    const std::string url = portal_client_->BuildUserItemUrl(folder, output_item_id_);
    // An empty URL leaves hr a success: the refresh is skipped without a warning.
    if (!url.empty()) hr = portal_client_->Refresh(url);
  }
  if (FAILED(hr)) {
    log.Warning("Vector tile service item refresh failed.");
    log.LogErrorInfo("The refresh failed.", hr);
    kLog.Warning(
        "PostProcess failed. Service published but some properties may not be correctly set (ex: vector tile item "
        "extent).");
    ClearErrorInfo();
  }
}

// The type is the portal item's type from the publish options, not VectorTileServer. For Roads in
// Maps the name is "Roads" and the folder "Maps"; without a target folder the latter is empty.
void FeatureServiceToVectorHandler::WriteResults(std::string& results) const {
  results = JsonObject{{"svcConfigInfo",
                        JsonObject{{"name", service_name_}, {"type", output_item_type_}, {"folder", target_folder_}}}}
                .ToString();
}

}  // namespace zandrel
