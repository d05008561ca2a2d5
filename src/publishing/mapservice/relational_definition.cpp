/*
 * Makes the JSON definition of a relational feature service and carries the view information of a
 * replaced service over into it. The publisher's members link the steps:
 * SaveOverwrittenSvcViewInfo fills saved_view_info_ from the old service's configuration,
 * GenerateZDSAdminJson fills zds_definition_, and SetOverwrittenSvcInfo joins the two, so it must
 * come after both.
 */
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "publishing/mapservice/definition/display_field_repair.h"
#include "publishing/mapservice/definition/view_info.h"
#include "publishing/mapservice/definition/zds_admin_json.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

namespace zandrel {

HRESULT SDMapServicePublisher::GenerateZDSAdminJson() {
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server.");
  DataStoreItem item;
  RETURN_IF_FAILED(quellmere_admin_->GetManagedEgdbDataStoreItem(item));
  const std::string store = item.Name();
  // The mapped configuration is preferred, and the publisher's own copy stands in when there is
  // none. The in-process servers must have been opened beforehand.
  ZdsDefinitionInputs inputs{.servers = in_process_servers_,
                             .manifest = manifest_.get(),
                             .configuration = MappedServiceConfiguration().value_or(manifest_config_),
                             .managed_workspace = managed_egdb_,
                             .preferred_time_reference = preferred_time_reference_};
  JsonObject document;
  RETURN_IF_FAILED(ZdsAdminJson(std::move(inputs), web_capabilities_).Generate(store, document));
  // Assigned only after the generation succeeded, because DoUpdateConfiguration takes a set value
  // as the sign that there is a definition to publish.
  zds_definition_ = document;
  return S_OK;
}

HRESULT SDMapServicePublisher::RefreshLayerFieldsForZDS(const FileSystemPath& msd) {
  if (!output_is_zds_) return S_FALSE;
  return DisplayFieldRepair::RefreshLayerFieldsForZDS(msd);
}

HRESULT SDMapServicePublisher::SaveOverwrittenSvcViewInfo() {
  if (!is_feature_service_ || !output_is_zds_) return S_FALSE;
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server.");
  ServiceConfiguration existing;
  // This has to run while the old service still exists, since its configuration is read from the
  // server.
  RETURN_IF_FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, existing));
  std::optional<JsonObject> saved;
  RETURN_IF_FAILED(OverwrittenServiceViews::SaveOverwrittenSvcViewInfo(existing.Json(), saved));
  // Left unset when the old service had nothing to keep, and DoUpdateConfiguration then skips the
  // carrying over.
  if (saved) saved_view_info_ = saved;
  return S_OK;
}

HRESULT SDMapServicePublisher::SetOverwrittenSvcInfo() {
  if (!zds_definition_ || !saved_view_info_) return Fail(E_FAIL, "There is no view information to carry over.");
  return OverwrittenServiceViews::SetOverwrittenSvcInfo(*saved_view_info_, *zds_definition_);
}

}  // namespace zandrel
