#include "datastores/bulk/datasets_and_layers_synchronizer.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "datastores/bulk/ds_map_service_publisher.h"
#include "datastores/catalog/workspace_catalog.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr ServerLogger kRunLog{"DatasetsAndLayersSyncher.PublishServices"};
constexpr std::string_view kMapServer = "MapServer";
constexpr std::string_view kServicesPath = "rest/services";
constexpr int kMostNameSuffixes = 999;
constexpr LogCode kPublishingCode{23879};
constexpr LogCode kPublishedCode{23880};
constexpr LogCode kPublishFailedCode{23881};

using LayerRef = DatasetsAndLayersSynchronizer::LayerRef;

// A step that stops the run: its failure is logged with `text`.
HRESULT Stop(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kRunLog.LogMessage(LogLevel::kError, LogCode::kError, text);
  return hr;
}

// A step whose failure is only a warning.
void Warn(HRESULT hr, std::string_view text, std::string_view step = {}) {
  if (SUCCEEDED(hr)) return;
  kRunLog.LogMessage(LogLevel::kWarning, LogCode::kWarning, text);
  if (!step.empty()) ServerMsgMgr::LogStepErrorAsWarning(kRunLog, step);
}

JsonArray AddArray(JsonObject& results, std::string_view name) {
  results.Set(name, JsonArray());
  return results[name].Elements();
}

// Every dataset becomes a map service: a template that asks for another type is refused before any service is
// deleted, published or changed. One that leaves the feature service out fails each dataset in its turn, as the
// publisher refuses it.
HRESULT CheckTemplateMakesMapServices(const TemplateSvcConfig& configured) {
  if (!EqualsNoCase(configured.type, kMapServer)) {
    return Fail(E_FAIL, "Bulk publishing makes map services, and the template's \"type\" is '{}'.", configured.type);
  }
  return S_OK;
}

// The service path of a layer's URL without its type: the map service and its feature service give the same.
std::optional<std::string> ServicePathOf(std::string_view url) {
  PortalUtils::ServiceUrlParts parts;
  if (FAILED(PortalUtils::SplitServiceUrl(url, parts))) return std::nullopt;
  return PortalUtils::JoinPath(parts.folder, parts.name);
}

}  // namespace

HRESULT DatasetsAndLayersSynchronizer::ParseServiceUrl(std::string_view url, ParsedServiceUrl& parsed) {
  const std::optional<Url> parsed_url = ParseUrl(url);
  if (!parsed_url) return Fail(E_INVALIDARG, "'{}' is no URL.", UrlWithoutSecrets(url));
  const std::string& path = parsed_url->path;
  const size_t at = path.find(kServicesPath);
  if (at == std::string::npos) return Fail(E_INVALIDARG, "'{}' is no service URL.", UrlWithoutSecrets(url));
  std::vector<std::string> parts;
  for (std::string& part : DelimitedList(std::string_view(path).substr(at + kServicesPath.size()), '/')) {
    if (!part.empty()) parts.push_back(PercentDecode(part));
  }
  if (parts.size() < 2) return Fail(E_INVALIDARG, "'{}' names no service.", UrlWithoutSecrets(url));
  const std::string& name = parts[parts.size() - 2];
  const std::string folder = parts.size() == 3 ? parts[0] : std::string();
  parsed = {parts.back(), std::string(kMapServer), PortalUtils::JoinPath(folder, name)};
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::PublishServices(const std::string& datastore_id,
                                                       const JsonObject& template_configuration,
                                                       const std::string& portal_folder_id,
                                                       const std::string& server_folder, const JsonObject& options,
                                                       JsonObject& result) {
  const ScopedMethodLogger scope(kRunLog);
  datastore_id_ = datastore_id;
  template_json_ = template_configuration;
  portal_folder_id_ = portal_folder_id;
  server_folder_ = server_folder;
  options_ = options;

  portal_ = std::make_unique<PortalClient>();
  RETURN_IF_FAILED(Stop(portal_->Initialize(), "Failed to create a portal connection."));
  RETURN_IF_FAILED(Stop(ConnectToDatastore(), "Failed to connect to the data store."));
  RETURN_IF_FAILED(Stop(LoadSchemaCache(), "Failed to load the schema cache."));
  template_.allow_generated_name = true;
  HRESULT interpreted = template_.FromJson(template_json_);
  if (SUCCEEDED(interpreted)) interpreted = CheckTemplateMakesMapServices(template_);
  RETURN_IF_FAILED(Stop(interpreted, "Failed to interpret the template service configuration."));
  RETURN_IF_FAILED(
      Stop(InterpretPrevTemplateConfig(), "Failed to interpret the previous template service configuration."));
  RETURN_IF_FAILED(Stop(GetDatastoreDatasets(), "Failed to get the datasets in the data store."));
  layers_response_ = JsonObject();
  RETURN_IF_FAILED(Stop(portal_->GetDatastoreLayers(datastore_id_, layers_response_),
                        "Failed to get the layers published from the data store."));
  RETURN_IF_FAILED(Stop(ComputeDeltas(), "Failed to compute the differences between the layers and datasets."));

  results_ = JsonObject();
  RETURN_IF_FAILED(Stop(DeleteOrphanedLayers(), "Failed to delete the orphaned layers."));
  RETURN_IF_FAILED(
      Stop(PublishNewDatasets(), "Failed to publish layers for datasets that haven't been published yet."));
  const HRESULT refreshed = RefreshChangedServices();
  // A cancelled run ends here, as does one whose database stopped answering, and the data store's item is not marked
  // as brought up to date.
  if (refreshed == E_ABORT) return Stop(refreshed, "The run was cancelled.");
  RETURN_IF_FAILED(Stop(refreshed, "The data store's database stopped answering."));
  Warn(RefreshItemInfo(), "Failed to refresh ItemInfo on existing web-layers.");
  Warn(UpdateDatastoreItemStatus(), "Failed to update the datastore item's status to completed.",
       "UpdateDatastoreItemStatus");
  Warn(WriteSyncResultsAsDatastoreItemResource(), "Failed to write the results to the data store item.",
       "WriteSyncResultsAsDatastoreItemResource");
  result = results_;
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::ConnectToDatastore() {
  item_.reset();
  DataStoreItem item;
  RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin_, datastore_id_, item));
  if (item.json.IsEmpty()) return Fail(E_POINTER, "Failed to load the schema cache.");
  item_ = std::move(item);
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::LoadSchemaCache() {
  const ServerLogger log("DatasetsAndLayersSyncher.LoadSchemaCache");
  if (const HRESULT hr = OpenDataStoreWorkspace(admin_, *item_, workspace_); FAILED(hr)) {
    log.Error("Failed to obtain the workspace without DSID.");
    return hr;
  }
  log.Detail("About to activate schema cache ...");
  if (FAILED(schema_cache_.Activate(workspace_, "DatasetsAndLayersSynchronizer"))) {
    log.Warning("Failed to load the schema cache of the data store.");
    ClearErrorInfo();
  }
  log.Detail("LoadSchemaCache() successfull.");
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::InterpretPrevTemplateConfig() {
  const ServerLogger log("DatasetsAndLayersSynchronizer::InterpretPrevTemplateConfig");
  apply_template_changes_ = false;
  if (!OptionIsSet("applySvcConfigChanges")) {
    log.Detail(
        "Not inspecting the template service configuration for changes and applying them to existing bulk-published "
        "services.");
    return S_FALSE;
  }
  const std::optional<JsonObject> previous = options_["prevTemplateSvcConfig"].AsObject();
  if (!previous) {
    apply_template_changes_ = true;
  } else {
    log.Detail(
        "Inspecting the template service configuration for changes and applying them to existing bulk-published "
        "services.");
    TemplateSvcConfig earlier;
    earlier.allow_generated_name = true;
    RETURN_IF_FAILED(earlier.FromJson(*previous));
    apply_template_changes_ = !TemplateSvcConfig::Equals(template_, earlier);
  }
  if (apply_template_changes_) {
    log.Detail(
        "The template service configuration is different. Will apply changes to existing bulk-published services.");
  } else {
    log.Detail(
        "The template service configuration has no changes. Existing bulk-published service configurations not being "
        "updated with it.");
  }
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::GetDatastoreDatasets() {
  const ServerLogger log("DatasetsAndLayersSyncher.GetDatastoreDatasets");
  const ScopedMethodLogger scope(log);
  WorkspaceCatalog catalog(messages_, scratch_folder_, admin_, *item_, datastore_id_);
  const JsonObject options{{"recursive", true}, {"onlyFSDatasets", true}, {"reportProgress", false}};
  catalog_datasets_.clear();
  return catalog.GetBulkPubDatasets(&options, catalog_datasets_);
}

HRESULT DatasetsAndLayersSynchronizer::ComputeDeltas() {
  const ServerLogger log("DatasetsAndLayersSyncher.ComputeDeltas");
  const ScopedMethodLogger scope(log);
  const DatasetTypeKeywords keywords;
  log.Detail("Build datastoreDatasets.");
  DatasetSet datastore_datasets;
  for (const DatasetName& name : catalog_datasets_) {
    DatastoreDataset dataset;
    RETURN_IF_FAILED(dataset.FromDataset(name, datastore_id_, keywords));
    datastore_datasets.insert(std::move(dataset));
  }

  log.Detail("Process bulk-published layers (build bulkPubDatasets and dsToLayerMap).");
  const std::optional<JsonArray> layers = layers_response_["layerAndDatasets"].AsArray();
  if (!layers) return Fail(E_FAIL, "The portal's answer lists no \"layerAndDatasets\".");
  DatasetSet published;
  std::map<DatastoreDataset, LayerAndDataset, DatasetOrder> chosen;
  for (const JsonValue& element : *layers) {
    const std::optional<JsonObject> object = element.AsObject();
    if (!object) return Fail(E_FAIL, "An element of \"layerAndDatasets\" is no object.");
    LayerAndDataset layer;
    RETURN_IF_FAILED(layer.FromJson(*object));
    published.insert(layer.dataset);
    const auto [kept, added] = chosen.emplace(layer.dataset, layer);
    if (!added && LayerAndDataset::StandsBefore(layer, kept->second)) kept->second = std::move(layer);
  }
  std::map<DatastoreDataset, LayerRef, DatasetOrder> layers_by_dataset;
  for (const auto& [dataset, layer] : chosen) layers_by_dataset.emplace(dataset, LayerRef{layer.id, layer.url});
  IgnoreFailure(CollectUnpairedLayerServices(layers));

  log.Detail("Compute dataset vs layers deltas.");
  std::vector<DatastoreDataset> added;
  std::set_difference(datastore_datasets.begin(), datastore_datasets.end(), published.begin(), published.end(),
                      std::back_inserter(added), DatasetOrder());
  AssignUniqueServiceNames(added);
  std::vector<DatastoreDataset> orphaned;
  std::set_difference(published.begin(), published.end(), datastore_datasets.begin(), datastore_datasets.end(),
                      std::back_inserter(orphaned), DatasetOrder());
  orphaned_layers_.clear();
  for (const DatastoreDataset& dataset : orphaned) orphaned_layers_.push_back(layers_by_dataset.at(dataset));
  std::vector<DatastoreDataset> existing;
  std::set_intersection(datastore_datasets.begin(), datastore_datasets.end(), published.begin(), published.end(),
                        std::back_inserter(existing), DatasetOrder());
  IgnoreFailure(InitExistingDatasetWithLayers(existing, layers_by_dataset));
  for (const std::unique_ptr<ExistingDatasetWithLayer>& pair : existing_) IgnoreFailure(pair->DetectSchemaChanges());
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::CollectUnpairedLayerServices(const std::optional<JsonArray>& layers) {
  unpaired_layer_services_.clear();
  if (!layers) return Fail(E_FAIL, "There are no layers to pair.");
  for (const JsonValue& element : *layers) {
    const std::string url = element["layer"]["url"].Text();
    if (url.empty()) continue;
    const std::optional<std::string> path = ServicePathOf(url);
    if (!path) continue;
    if (!unpaired_layer_services_.erase(*path)) unpaired_layer_services_.insert(*path);
  }
  return S_OK;
}

void DatasetsAndLayersSynchronizer::AssignUniqueServiceNames(const std::vector<DatastoreDataset>& datasets) {
  datasets_to_publish_.clear();
  std::set<std::string> taken;
  for (DatastoreDataset dataset : datasets) {
    if (!taken.insert(dataset.display_name).second) {
      bool named = false;
      for (int k = 1; k <= kMostNameSuffixes && !named; ++k) {
        const std::string candidate = fmt::format("{}{}", dataset.display_name, k);
        if (taken.insert(candidate).second) {
          dataset.display_name = candidate;
          named = true;
        }
      }
      if (!named) continue;
    }
    datasets_to_publish_.insert(std::move(dataset));
  }
}

HRESULT DatasetsAndLayersSynchronizer::GetServiceConfigForLayer(const LayerRef& layer,
                                                                ServiceConfiguration& configuration) const {
  ParsedServiceUrl parsed;
  RETURN_IF_FAILED(ParseServiceUrl(layer.url, parsed));
  return admin_.GetConfiguration(parsed.path, parsed.type, configuration);
}

HRESULT DatasetsAndLayersSynchronizer::InitExistingDatasetWithLayers(
    const std::vector<DatastoreDataset>& existing,
    const std::map<DatastoreDataset, LayerRef, DatasetOrder>& layers_by_dataset) {
  const ServerLogger log("DatasetsAndLayersSynchronizer::InitExistingDatasetWithLayers");
  existing_.clear();
  unchecked_.clear();
  if (existing.empty()) return S_OK;
  if (item_->Id().empty()) {
    log.Error("Failed to get the connection string with DSID.");
    return Fail(E_FAIL, "The data store '{}' has no ID.", item_->Path());
  }
  const std::string connection_string = DataStoreIdConnectionString(item_->Id());
  for (const DatastoreDataset& dataset : existing) {
    const auto layer = layers_by_dataset.find(dataset);
    if (layer == layers_by_dataset.end()) continue;
    ServiceConfiguration configuration;
    if (FAILED(GetServiceConfigForLayer(layer->second, configuration))) {
      // One layer whose service cannot be read does not keep the others from their refresh.
      log.Warning("Failed to get the configuration from the layer: {}.", layer->second.url);
      unchecked_.emplace_back(dataset, GetErrorDescription());
      ClearErrorInfo();
      continue;
    }
    const bool single_layer = unpaired_layer_services_.contains(configuration.Name());
    ExistingDatasetWithLayer::Context context{.portal_folder_id = portal_folder_id_,
                                              .workspace = workspace_,
                                              .connection_string = connection_string,
                                              .admin = admin_,
                                              .portal = portal_.get(),
                                              .configured = &template_,
                                              .apply_template_changes = apply_template_changes_};
    auto pair = std::make_unique<ExistingDatasetWithLayer>(dataset, layer->second.id, layer->second.url,
                                                           std::move(context), single_layer);
    if (FAILED(pair->Init(configuration))) {
      log.Warning("Failed to add dataset layer pair to the processing list: {}.", layer->second.url);
      unchecked_.emplace_back(dataset, GetErrorDescription());
      ClearErrorInfo();
      continue;
    }
    existing_.push_back(std::move(pair));
  }
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::DeleteOrphanedLayers() {
  const ServerLogger log("DatasetsAndLayersSyncher.DeleteOrphanedLayers");
  const ScopedMethodLogger scope(log);
  JsonArray deleted = AddArray(results_, "deletedServices");
  for (const LayerRef& layer : orphaned_layers_) {
    ParsedServiceUrl parsed;
    bool exists = false;
    if (FAILED(ParseServiceUrl(layer.url, parsed)) || FAILED(admin_.ServiceExists(parsed.path, parsed.type, exists))) {
      log.Warning("Failed to find service to be deleted for orphaned layer: {}.", layer.url);
      WarnNotDeleted(layer);
      continue;
    }
    // A service that is gone already counts as deleted; the layers after it still get their turn.
    if (exists && FAILED(admin_.DeleteConfiguration(parsed.path, parsed.type))) {
      log.Warning("Failed to find delete the service for orphaned layer: {}.", layer.url);
      WarnNotDeleted(layer);
      continue;
    }
    deleted.Add(JsonObject{{"id", layer.id}, {"url", layer.url}});
  }
  return S_OK;
}

// The run goes on, and the layer is still listed, so that the next run tries again.
void DatasetsAndLayersSynchronizer::WarnNotDeleted(const LayerRef& layer) const {
  if (IGPMessages* sink = messages_.Messages()) {
    sink->AddWarning(
        fmt::format("The service of {}, whose dataset is gone, was not deleted; the next run tries again. {}",
                    UrlWithoutSecrets(layer.url), GetErrorDescription()));
  }
  ClearErrorInfo();
}

HRESULT DatasetsAndLayersSynchronizer::PublishNewDatasets() {
  const ServerLogger log("DatasetsAndLayersSyncher.PublishNewDatasets");
  const ScopedMethodLogger scope(log);
  const JsonObject publish_options{{"isBulkPublish", true}};
  const int per_dataset = template_.services_per_dataset;
  const int total = per_dataset * static_cast<int>(datasets_to_publish_.size());
  const int step = total / 5;
  JsonArray created = AddArray(results_, "createdServices");
  JsonArray failed = AddArray(results_, "failedToCreateServices");
  int k = 0;
  int published = 0;
  for (const DatastoreDataset& dataset : datasets_to_publish_) {
    RETURN_IF_FAILED(messages_.CheckTrackCancel());
    const int publishing = ++k * per_dataset;
    if (k == 1 || publishing == total || (step > 0 && publishing > 0 && publishing < total && publishing % step == 0)) {
      if (IGPMessages* sink = messages_.Messages()) {
        sink->AddMessage(Message::kBulkPublishProgress,
                         fmt::format("{{ \"publishing\": {}, \"total\": {} }}", publishing, total));
      }
    }
    log.Log(LogLevel::kProgress, kPublishingCode, "Publishing dataset: {}.", dataset.name);
    SvcDesc description;
    static_cast<TemplateSvcConfig&>(description) = template_;
    description.service_name = dataset.display_name;
    RETURN_IF_FAILED(description.AddLayer(dataset));
    DSMapServicePublisher publisher(messages_, scratch_folder_, admin_, item_);
    publisher.SetWarningSink(messages_.Messages());
    std::vector<CreatedServiceRecord> records;
    if (FAILED(publisher.PublishService(description, server_folder_, portal_folder_id_, &publish_options, records))) {
      messages_.AddWarning(Message::kBulkPublishFailed, description.service_name, description.type,
                           GetErrorDescription());
      log.Log(LogLevel::kWarning, kPublishFailedCode, "Failed to publish dataset {} as service {}.", dataset.name,
              description.service_name);
      ServerMsgMgr::LogStepErrorAsWarning(log, "Publish service");
      failed.Add(JsonObject{{"serviceName", description.service_name}, {"serviceType", template_.type}});
      RETURN_IF_FAILED(
          CheckDatabaseAnswers(dataset.name, published, static_cast<int>(datasets_to_publish_.size()), "published"));
      continue;
    }
    ++published;
    log.Log(LogLevel::kProgress, kPublishedCode, "Finished pub dataset: {}.", dataset.name);
    for (const CreatedServiceRecord& record : records) created.Add(record.ToJson());
  }
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::RefreshChangedServices() {
  const ServerLogger log("DatasetsAndLayersSyncher.RefreshChangedServices");
  const ScopedMethodLogger scope(log);
  if (existing_.empty() && unchecked_.empty()) return S_OK;
  JsonArray refreshed = AddArray(results_, "refreshedServices");
  JsonArray failed = AddArray(results_, "failedToRefreshServices");
  for (const auto& [dataset, reason] : unchecked_) {
    if (IGPMessages* sink = messages_.Messages()) {
      sink->AddWarning(
          fmt::format("The service of the dataset {} cannot be read, so it was not brought up to date; the next run "
                      "tries again. {}",
                      dataset.name, reason));
    }
    failed.Add(dataset.ToJson());
  }
  log.Detail("Refreshing {} Services", existing_.size());
  int done = 0;
  for (const std::unique_ptr<ExistingDatasetWithLayer>& pair : existing_) {
    RETURN_IF_FAILED(messages_.CheckTrackCancel());
    const HRESULT hr = pair->RefreshService();
    if (hr == S_FALSE) continue;
    (SUCCEEDED(hr) ? refreshed : failed).Add(pair->Dataset().ToJson());
    if (SUCCEEDED(hr)) {
      ++done;
      continue;
    }
    if (IGPMessages* sink = messages_.Messages()) {
      sink->AddWarning(fmt::format("The service of the dataset {} was not brought up to date. {}", pair->Dataset().name,
                                   GetErrorDescription()));
    }
    ClearErrorInfo();
    RETURN_IF_FAILED(CheckDatabaseAnswers(pair->Dataset().name, done, static_cast<int>(existing_.size()), "refreshed"));
  }
  IgnoreFailure(admin_.RefreshServices());
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::CheckDatabaseAnswers(std::string_view dataset, int done, int total,
                                                            std::string_view what) const {
  // A database that has gone would fail each dataset after this one the same way, each after a connection's time.
  if (SUCCEEDED(workspace_->CheckServerAnswers())) return S_OK;
  const std::string reason = GetErrorDescription();
  kRunLog.LogMessage(LogLevel::kError, LogCode::kError, reason);
  return Fail(E_FAIL, "The run ends at the dataset {}, with {} of {} datasets {}: {}", dataset, done, total, what,
              reason);
}

HRESULT DatasetsAndLayersSynchronizer::RefreshItemInfo() {
  if (!OptionIsSet("syncItemInfo") || existing_.empty()) return S_OK;
  JsonArray refreshed = AddArray(results_, "refreshedItemInfos");
  JsonArray failed = AddArray(results_, "failedToRefreshItemInfos");
  for (const std::unique_ptr<ExistingDatasetWithLayer>& pair : existing_) {
    const HRESULT hr = pair->RefreshItemInfo();
    if (FAILED(hr)) ClearErrorInfo();
    (SUCCEEDED(hr) ? refreshed : failed).Add(pair->Dataset().ToJson());
  }
  return S_OK;
}

HRESULT DatasetsAndLayersSynchronizer::UpdateDatastoreItemStatus() const {
  std::string folder;
  RETURN_IF_FAILED(portal_->GetPortalItemFolder(datastore_id_, folder));
  return portal_->UpdateItemStatus(folder, datastore_id_, "completed", "completed");
}

HRESULT DatasetsAndLayersSynchronizer::WriteSyncResultsAsDatastoreItemResource() const {
  FileSystemPath path;
  RETURN_IF_FAILED(scratch_folder_.Child(kLastSyncInfoFile, path));
  RETURN_IF_FAILED(PortalUtils::JsonToFile(JsonObject{{"lastSync", UtcNow()}}, path));
  return portal_->ReplaceItemResource(datastore_id_, path);
}

}  // namespace zandrel
