#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datastores/bulk/bulk_records.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/client/portal_client.h"

// What every publisher of a data store's datasets does, whatever the type of service: the template applied to the
// draft's configuration, the draft saved and published, and the items that the publish made recorded, moved and
// tied to their datasets in the portal.
namespace zandrel {

// One portal item of a created service.
struct CreatedServiceRecord {
  std::string service_folder;
  std::string service_name;
  std::string service_type;
  std::string item_id;

  // {"serviceFolder", "serviceName", "serviceType", "itemID"}.
  JsonObject ToJson() const;
};
using CreatedService = CreatedServiceRecord;

// One record for each portal item of the configuration, or one with an empty item ID when it has none. E_FAIL at an
// item without an ID or a type (the records before it stay).
HRESULT AppendCreatedServiceRecords(std::vector<CreatedServiceRecord>& records,
                                    const ServiceConfiguration& configuration);

// The entry of "extensions" whose "typeName" is `type_name`, in any case. S_FALSE without one, or without the array;
// E_FAIL at an entry without a "typeName".
HRESULT FindServiceExtensionJson(const JsonObject& configuration, std::string_view type_name, JsonObject& entry);
// Each member of `source` replaces that of `target`, but those named in `except`, a comma list in any case.
void CopyJsonMembersExcept(JsonObject& target, const JsonObject& source, std::string_view except);

class DSServicePublisher {
 public:
  DSServicePublisher(ServerMsgMgr messages, FileSystemPath scratch_folder, ServerAdmin admin)
      : messages_(std::move(messages)), scratch_folder_(std::move(scratch_folder)), admin_(std::move(admin)) {}
  DSServicePublisher(const DSServicePublisher&) = delete;
  DSServicePublisher& operator=(const DSServicePublisher&) = delete;
  virtual ~DSServicePublisher() = default;

  // The whole road from the description to the created services' records.
  virtual HRESULT PublishService(const SvcDesc& description, std::string_view server_folder,
                                 std::string_view portal_folder_id, const JsonObject* options,
                                 std::vector<CreatedServiceRecord>& created) = 0;

  // For tests and the refresh of existing services.
  const ServiceDraft& Draft() const { return draft_; }

 protected:
  // "isBulkPublish" of the options, when it is a boolean.
  virtual HRESULT ReadOptions();
  // Runs PublishServiceDefinition on the staged definition; its output becomes `publish_result_`.
  virtual HRESULT InvokePublishSD();

  HRESULT ConnectToPortal();
  // The draft's first configuration as JSON, and back.
  HRESULT GetServiceConfigJson(JsonObject& configuration) const;
  HRESULT SetServiceConfigJson(const JsonObject& configuration);
  HRESULT ApplyTemplateToServiceConfig(JsonObject& configuration) const;
  HRESULT SaveServiceDraft();
  HRESULT GetPublishResults(std::vector<CreatedServiceRecord>& created) const;
  // A failed move of the items is a warning. It fails when the portal could not be told of the dataset of a bulk
  // publish, without which a later run would take the dataset for one without a service.
  HRESULT PostProcessItems(const std::vector<CreatedServiceRecord>& created) const;
  HRESULT MoveItemsToPortalFolder(const std::vector<CreatedServiceRecord>& created) const;

  // Runs the tool with these options.
  HRESULT RunPublishTool(JsonObject options);

  const ServerMsgMgr messages_;
  const FileSystemPath scratch_folder_;
  const ServerAdmin admin_;
  const SvcDesc* description_ = nullptr;
  std::optional<JsonObject> options_;
  ServiceDraft draft_;
  bool bulk_publish_ = false;
  std::string server_folder_;
  std::string portal_folder_id_;
  FileSystemPath draft_path_;
  FileSystemPath service_definition_path_;
  std::string publish_result_;
  std::unique_ptr<PortalClient> portal_;
};

}  // namespace zandrel
