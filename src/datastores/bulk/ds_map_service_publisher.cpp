/*
 * Turns a service description into a running map service with a feature service. A map document is
 * written over the registered database, a draft is built around it, and the draft is staged,
 * published and tied to its dataset in the portal. The steps hand their results on through
 * members: Init fills the data store and workspace, the draft step sets the draft's path, staging
 * comes before the publish, and the publish tool's output is what the results and the undo are
 * read from. Until the publish succeeds a failure simply returns; afterwards a failure to read the
 * results or to post process deletes the service again.
 */
#include "datastores/bulk/ds_map_service_publisher.h"

#include "module/datasets/metadata_helper.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/mapping/document/service_map.h"
#include "portal/names.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPublishLog{"DSMapServicePublisher.PublishService"};
constexpr int kServerRunTimeVersion = 310;
constexpr std::string_view kFeatureServer = "FeatureServer";

// Passes `hr` through unchanged, so that a call can be logged and tested in one expression.
HRESULT LogFailure(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kPublishLog.LogMessage(LogLevel::kError, LogCode::kError, text);
  return hr;
}

}  // namespace

HRESULT DSMapServicePublisher::PublishService(const SvcDesc& description, std::string_view server_folder,
                                              std::string_view portal_folder_id, const JsonObject* options,
                                              std::vector<CreatedServiceRecord>& created) {
  const ScopedMethodLogger scope(kPublishLog);
  RETURN_IF_FAILED(
      LogFailure(Init(description, server_folder, portal_folder_id, options), "Failed to initialize variables."));
  FileSystemPath document;
  // The unique name keeps documents of several runs apart in the scratch folder. The document must
  // be complete before the draft is made, since CreateServiceDraft loads it to learn the name of
  // its map.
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
  // From here on the service exists on the server, so a failure goes through UndoPublish instead
  // of returning directly.
  if (const HRESULT hr = GetPublishResults(created); FAILED(hr)) {
    return UndoPublish(LogFailure(hr, "Failed getting the results of the publish operation."), created);
  }
  WarnIfNotStarted(created);
  if (const HRESULT hr = PostProcessItems(created); FAILED(hr)) {
    // The description is read before UndoPublish, whose own calls to the server could replace the
    // error info.
    kPublishLog.Warning("Failed to post process the published items. {}", GetErrorDescription());
    return UndoPublish(hr, created);
  }
  // The service, and the portal's record of its dataset, are whole: a run that is lost after this keeps them.
  if (!created.empty() &&
      FAILED(admin_.MarkServiceMade(PortalUtils::JoinPath(created.front().service_folder, created.front().service_name),
                                    description.type))) {
    // The path may come from the first record because the records of one service share folder and
    // name. The type comes from the description, since a record holds the type of its portal item
    // when there is one. A failed mark costs only this warning, and the error info is cleared
    // because the run still succeeds.
    kPublishLog.Warning("The server was not told that the service {} is whole.", description.service_name);
    ClearErrorInfo();
  }
  return S_OK;
}

// A service that the publish made, but whose dataset the portal does not know, would stand in the way of the next run,
// which would take the dataset for one without a service: it is deleted, with its items.
HRESULT DSMapServicePublisher::UndoPublish(HRESULT failure, std::vector<CreatedServiceRecord>& created) const {
  // Reading the results may have added records before it failed, so the list is emptied: the
  // caller must not be given a service that is about to be deleted.
  created.clear();
  JsonObject result;
  // The service is named by the tool's output, not by the records. Output that cannot be parsed,
  // or that lacks a name or type, gives nothing to delete, and the first failure is returned as it
  // is.
  if (FAILED(JsonObject::Parse(publish_result_, result))) return failure;
  const JsonValue& service = result["svcConfigInfo"];
  if (service["name"].Text().empty() || service["type"].Text().empty()) return failure;
  const std::string path = PortalUtils::JoinPath(service["folder"].Text(), service["name"].Text());
  // Holds the error info of the publish while the deletion runs. A failed deletion is only logged,
  // so the caller still gets the reason why the publish failed.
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
  // A status that cannot be read gives no warning and does not fail the publish; its error info is
  // dropped so that it is not taken for an error of a later step.
  if (FAILED(admin_.GetConfigurationStatus(path, description_->type, status))) return ClearErrorInfo();
  if (status.started) return;
  warnings_->Add({GPMessageType::kWarning, static_cast<int>(Message::kServiceNotStarted),
                  fmt::format("{}: {}", path, MessageText(Message::kServiceNotStarted))});
}

// Keeps a pointer to `description`, which must therefore outlive the publish. The order of the
// steps matters: ReadOptions sets `bulk_publish_`, which ValidateSvcDesc tests, and the portal is
// contacted only once the description has proved usable.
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

// Does more than check: it also settles the data store members and opens `workspace_`, which
// CreateMsd and CreateServiceDraft use later. The tests that need no connection to the server come
// first.
HRESULT DSMapServicePublisher::ValidateSvcDesc() {
  const ServerLogger log("DSMapServicePublisher.ValidateSvcDesc");
  const ScopedMethodLogger scope(log);
  const SvcDesc& description = *description_;
  if (description.layers.empty()) return Fail(E_FAIL, "Invalid service for bulk-publishing: no service data found.");
  // A bulk publish ties one dataset to the service, and PostProcessItems takes it from the first
  // layer. Other publishes may have several layers, as long as they share a data store.
  if (bulk_publish_ && description.layers.size() != 1) {
    return Fail(E_FAIL, "Invalid service for bulk-publishing: service has more than one layer.");
  }
  bool exists = false;
  RETURN_IF_FAILED(
      admin_.ServiceExists(PortalUtils::JoinPath(server_folder_, description.service_name), description.type, exists));
  // Stopping here also protects the existing service, because UndoPublish deletes by folder, name
  // and type whatever the publish reports.
  if (exists) {
    log.Error("The service already exists: {}, {} on folder {}.", description.service_name, description.type,
              server_folder_);
    return Fail(E_FAIL, "The service already exists: {}, {} on folder {}.", description.service_name, description.type,
                server_folder_);
  }
  feature_service_enabled_ = description.FeatureServiceEnabled();
  if (!feature_service_enabled_) return Fail(E_NOTIMPL, "Failed: map service w/o FS not supported yet.");
  // GetDatastore must come first: `item_` may be empty until it has run, and the next line
  // dereferences it.
  RETURN_IF_FAILED(GetDatastore());
  return OpenDataStoreWorkspace(admin_, *item_, workspace_);
}

// Settles the one data store behind the layers. Layers without an ID are passed over, and IDs are
// compared in any case: "", "a1" and "A1" give "a1", while "a1" and "b2" fail, as does a list with
// no ID at all.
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
  // The layers carry the portal's ID, so an item that is already known is compared by its portal
  // item ID, not by the server's own. An item found by the search below is kept, so a second
  // publish with this object takes this branch.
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
  // Differing IDs are allowed and only logged. The server's ID goes into the document's connection
  // string and the publish options, the portal's into the record that ties the dataset to the
  // service.
  if (!EqualsNoCase(server_datastore_id_, datastore_id_)) {
    kPublishLog.Detail("The portal and server-side Datastre IDs d not match: {}/{}", datastore_id_,
                       server_datastore_id_);
  }
  // An item that states no type leaves the present value, which is "shared" at first.
  if (const std::string type = item_->Info()["dataStoreConnectionType"].Text(); !type.empty()) connection_type_ = type;
  return S_OK;
}

// Fills `draft_` with values that hold until the template is applied. `document` must exist
// already, and `workspace_` must be open, since a single dataset is opened to describe the item.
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
  // Only a starting point: when the description has its own FeatureServer extension,
  // ApplyTemplateToServiceConfig finds this entry and overwrites "capabilities" and "enabled".
  service.Set("extensions", JsonArray{JsonObject{{"typeName", std::string(kFeatureServer)},
                                                 {"enabled", true},
                                                 {"capabilities", "Query"},
                                                 {"properties", JsonObject()}}});
  // A missing registry value counts as 1 and selects the provider; only 0 selects the instance
  // limits below, from 0 to 2 instances. The template is applied later and can replace either
  // choice.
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
  // The name is read back from the document instead of being assumed, so that the resource points
  // at a map that is really there.
  resource->map_uri = map_document.maps.front().name;
  resource->document_id = "0";
  resource->document_path = document.Absolute().Text();

  ItemInfo& info = manifest.item_info ? *manifest.item_info : manifest.item_info.emplace();
  // Name and title are set before the metadata is read, so the item has both even when the dataset
  // offers nothing.
  info.name = description.service_name;
  info.title = description.service_name;
  if (description.layers.size() == 1) {
    // What the dataset says of itself goes into the item; a dataset that says nothing is no failure.
    TablePtr table;
    // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE stands for a type that
    // cannot be opened as a table, and `table` is used right after.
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

// The template is applied to a clone of the draft's configuration, so SetServiceConfigJson has to
// put the result back before the save; without it the file would hold only the starting values.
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

// Adds to the base class's options what a bulk publish needs to find the database: the connection
// type and the server's ID of the data store, both settled by GetDatastore.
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
