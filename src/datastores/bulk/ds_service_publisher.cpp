/*
 * Carries out the steps that publishers of different service types share, leaving their order to
 * PublishService in the derived class. The draft's configuration is taken out as JSON, merged with
 * the template of the description and put back, then the draft is saved. After the publish, the
 * tool's output names the service, the server's configuration of it yields one record per portal
 * item, and the items are moved and tied to their dataset. `description_`, `draft_` and `portal_`
 * must be set before the steps that use them.
 */
#include "datastores/bulk/ds_service_publisher.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/names.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPostProcessLog{"DSServicePublisher.PostProcessItems"};

}  // namespace

JsonObject CreatedServiceRecord::ToJson() const {
  return JsonObject{{"serviceFolder", service_folder},
                    {"serviceName", service_name},
                    {"serviceType", service_type},
                    {"itemID", item_id}};
}

HRESULT AppendCreatedServiceRecords(std::vector<CreatedServiceRecord>& records,
                                    const ServiceConfiguration& configuration) {
  // The name is split into folder and service: "Hydro/Rivers" with two portal items gives two
  // records, both with "Hydro" and "Rivers", that differ in item type and ID.
  const PortalUtils::SplitText name = PortalUtils::SplitAtFirstSlash(configuration.Name());
  const std::vector<ServicePortalItem> items = configuration.PortalItems();
  if (items.empty()) {
    records.push_back({name.first, name.rest, configuration.Type(), ""});
    return S_OK;
  }
  for (const ServicePortalItem& item : items) {
    if (item.id.empty() || item.type.empty()) {
      return Fail(E_FAIL, "A portal item of the service '{}' has no ID or no type.", configuration.Name());
    }
    records.push_back({name.first, name.rest, item.type, item.id});
  }
  return S_OK;
}

// The scan stops at the first match, so an entry without a "typeName" is an error only when it
// stands before it. `entry` is left untouched unless S_OK is returned.
HRESULT FindServiceExtensionJson(const JsonObject& configuration, std::string_view type_name, JsonObject& entry) {
  const std::optional<JsonArray> extensions = configuration["extensions"].AsArray();
  if (!extensions) return S_FALSE;
  for (const JsonValue& element : *extensions) {
    const std::optional<JsonObject> extension = element.AsObject();
    if (!extension || (*extension)["typeName"].Text().empty()) {
      return Fail(E_FAIL, "An extension of the service configuration has no \"typeName\".");
    }
    if (EqualsNoCase((*extension)["typeName"].Text(), type_name)) {
      entry = *extension;
      return S_OK;
    }
  }
  return S_FALSE;
}

// Works on one level only: a nested object in `source` replaces the whole one in `target`. Callers
// that want nested members merged exclude the object here and call again on its contents. Values
// are cloned so that later edits of `target` do not reach `source`.
void CopyJsonMembersExcept(JsonObject& target, const JsonObject& source, std::string_view except) {
  const PortalUtils::CaselessSet excluded = PortalUtils::SplitCommaList(except);
  for (const JsonMember& member : source) {
    if (excluded.contains(member.name)) continue;
    target.Remove(member.name);
    target.Set(member.name, member.value.Clone());
  }
}

// An absent option, or one that is not a boolean, leaves `bulk_publish_` as it was and is no
// error.
HRESULT DSServicePublisher::ReadOptions() {
  if (options_ && (*options_)["isBulkPublish"].IsBoolean()) bulk_publish_ = *(*options_)["isBulkPublish"].AsBool();
  return S_OK;
}

HRESULT DSServicePublisher::ConnectToPortal() {
  portal_ = std::make_unique<PortalClient>();
  return portal_->Initialize();
}

HRESULT DSServicePublisher::GetServiceConfigJson(JsonObject& configuration) const {
  const ServiceConfiguration* first = draft_.Manifest().FirstConfiguration();
  if (!first) return Fail(E_FAIL, "The service draft has no service configuration.");
  // The configuration holds nothing that its JSON form loses, so no attribute needs carrying beside it.
  configuration = first->Json().Clone();
  return S_OK;
}

HRESULT DSServicePublisher::SetServiceConfigJson(const JsonObject& configuration) {
  std::vector<ServiceConfiguration>& configurations = draft_.Manifest().configurations;
  // Every configuration of the draft goes, not just the first, and pointers into the vector that
  // were taken earlier are no longer valid.
  configurations.clear();
  configurations.emplace_back(server_folder_, configuration.Clone());
  return S_OK;
}

// Lays the template over the draft's configuration. Name and type are excluded, so they stay the
// draft's. "properties" and "extensions" are excluded from the plain copy because they are merged
// below: a draft property that the template does not mention survives, and one that it does
// mention is replaced.
HRESULT DSServicePublisher::ApplyTemplateToServiceConfig(JsonObject& configuration) const {
  const TemplateSvcConfig& configured = *description_;
  CopyJsonMembersExcept(configuration, configured.json, "serviceName,serviceType,type,properties,extensions");
  if (configured.properties) {
    std::optional<JsonObject> properties = configuration["properties"].AsObject();
    if (!properties) {
      configuration.Set("properties", JsonObject());
      // Read back after being set, so that the copy below works on the object inside the
      // configuration.
      properties = configuration["properties"].AsObject();
    }
    CopyJsonMembersExcept(*properties, *configured.properties, "");
  }
  std::optional<JsonArray> extensions = configuration["extensions"].AsArray();
  if (!extensions) {
    configuration.Set("extensions", JsonArray());
    extensions = configuration["extensions"].AsArray();
  }
  for (const SvcExtensionConfig& extension : configured.extensions) {
    JsonObject entry;
    HRESULT found = FindServiceExtensionJson(configuration, extension.type_name, entry);
    RETURN_IF_FAILED(found);
    // S_FALSE counts as success and passes the check above; it means that the draft lacks this
    // extension, so one is started with nothing but its type name.
    if (found == S_FALSE) {
      entry = JsonObject{{"typeName", extension.type_name}};
      extensions->Add(entry);
    }
    // Both values are overwritten even for an entry that the draft already had, whereas its
    // properties are merged one by one.
    entry.Set("capabilities", extension.capabilities);
    entry.Set("enabled", extension.enabled);
    if (extension.properties) {
      std::optional<JsonObject> properties = entry["properties"].AsObject();
      if (!properties) {
        entry.Set("properties", JsonObject());
        properties = entry["properties"].AsObject();
      }
      CopyJsonMembersExcept(*properties, *extension.properties, "");
    }
  }
  return S_OK;
}

HRESULT DSServicePublisher::SaveServiceDraft() {
  // Sets `draft_path_`, which staging reads, so this must run before the definition is staged.
  RETURN_IF_FAILED(scratch_folder_.Child(description_->service_name + ServiceDraft::kExtension, draft_path_));
  return draft_.Save(draft_path_);
}

HRESULT DSServicePublisher::InvokePublishSD() {
  const ServerLogger log("DSServicePublisher.InvokePublishSD");
  const ScopedMethodLogger scope(log);
  JsonObject options{{"sdFullPath", service_definition_path_.Text()}};
  if (bulk_publish_) options.Set("isBulkPublish", true);
  return RunPublishTool(std::move(options));
}

HRESULT DSServicePublisher::RunPublishTool(JsonObject options) {
  // Emptied first, so that a failed run cannot leave the output of an earlier one to be read as
  // its own.
  publish_result_.clear();
  return PortalUtils::PublishServiceDefinition(std::move(options), &publish_result_);
}

// The tool's output serves only to identify the service, by "folder", "name" and "type" under
// "svcConfigInfo"; the portal items come from the configuration that the server holds. The folder
// may be empty, the other two may not. Records are added to those already in `created`.
HRESULT DSServicePublisher::GetPublishResults(std::vector<CreatedServiceRecord>& created) const {
  const ServerLogger log("DSServicePublisher.GetPublishResults");
  const ScopedMethodLogger scope(log);
  JsonObject result;
  RETURN_IF_FAILED(JsonObject::Parse(publish_result_, result));
  const std::optional<JsonObject> info = result["svcConfigInfo"].AsObject();
  if (!info || (*info)["name"].Text().empty() || (*info)["type"].Text().empty()) {
    return Fail(E_FAIL, "The publish's result names no service.");
  }
  const std::string path = PortalUtils::JoinPath((*info)["folder"].Text(), (*info)["name"].Text());
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin_.GetConfiguration(path, (*info)["type"].Text(), configuration));
  return AppendCreatedServiceRecords(created, configuration);
}

HRESULT DSServicePublisher::MoveItemsToPortalFolder(const std::vector<CreatedServiceRecord>& created) const {
  if (portal_folder_id_.empty()) {
    kPostProcessLog.Log(LogLevel::kProgress, LogCode::kStep, "Not target portal folder. Portal items not moved.");
    // S_FALSE is no failure to PostProcessItems: without a target folder the items stay where they
    // are.
    return S_FALSE;
  }
  std::vector<std::string> ids;
  ids.reserve(created.size());
  for (const CreatedServiceRecord& record : created) ids.push_back(record.item_id);
  JsonObject reply;
  return portal_->MoveItems(Join(ids, ","), portal_folder_id_, reply);
}

HRESULT DSServicePublisher::PostProcessItems(const std::vector<CreatedServiceRecord>& created) const {
  const ScopedMethodLogger scope(kPostProcessLog);
  if (FAILED(MoveItemsToPortalFolder(created))) {
    kPostProcessLog.Warning("Failed to move the items to the portal folder.");
    ServerMsgMgr::LogStepErrorAsWarning(kPostProcessLog, "MoveItemsToPortalFolder");
  }
  if (!bulk_publish_ || description_->layers.empty()) return S_OK;
  const DatastoreDataset& dataset = description_->layers.front().dataset;
  // Each item of the service is tied to the same dataset. The first failure ends the loop, and
  // items before it stay tied.
  for (const CreatedServiceRecord& record : created) {
    if (const HRESULT hr = portal_->SetLayerPublished(dataset.datastore_id, record.item_id, dataset.ToJson());
        FAILED(hr)) {
      kPostProcessLog.Warning("Failed to inform the portal the dataset was published.");
      // Keeps the error info across the logging below, since DSMapServicePublisher reads its
      // description after this returns.
      const PreservedErrorInfo failure;
      ServerMsgMgr::LogStepErrorAsWarning(kPostProcessLog, "Portal.OnDatasetPublished");
      return hr;
    }
  }
  return S_OK;
}

}  // namespace zandrel
