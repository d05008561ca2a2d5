#pragma once

#include <optional>

#include "datastores/bulk/ds_map_document.h"
#include "datastores/bulk/ds_service_publisher.h"
#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/client/admin/data_store_item.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

inline constexpr std::string_view kBulkPubUsePlexa = "BulkPubUsePlexa";

// Publishes one dataset of a registered database as a map service with its feature service enabled, over a map
// document that reads the dataset where it is.
class DSMapServicePublisher : public DSServicePublisher {
 public:
  // `item` is the data store of the run, when the caller has it; it is found by the layers' data store ID otherwise.
  DSMapServicePublisher(ServerMsgMgr messages, FileSystemPath scratch_folder, ServerAdmin admin,
                        std::optional<DataStoreItem> item)
      : DSServicePublisher(std::move(messages), std::move(scratch_folder), std::move(admin)), item_(std::move(item)) {}

  HRESULT PublishService(const SvcDesc& description, std::string_view server_folder, std::string_view portal_folder_id,
                         const JsonObject* options, std::vector<CreatedServiceRecord>& created) override;
  // Where the datasets that the document leaves out are told of, beside the log.
  void SetWarningSink(IGPMessages* sink) { warnings_ = sink; }

 protected:
  HRESULT InvokePublishSD() override;

 private:
  HRESULT Init(const SvcDesc& description, std::string_view server_folder, std::string_view portal_folder_id,
               const JsonObject* options);
  HRESULT ValidateSvcDesc();
  HRESULT GetDatastore();
  HRESULT CreateServiceDraft(const FileSystemPath& document);
  HRESULT CreateFinalManifestAndConfig(const FileSystemPath& document);
  // Deletes the service that the publish made, for a publish that fails after it; gives `failure`.
  HRESULT UndoPublish(HRESULT failure, std::vector<CreatedServiceRecord>& created) const;
  // Warns, naming the service, when the publish made it but could not start it.
  void WarnIfNotStarted(const std::vector<CreatedServiceRecord>& created) const;

  DatasetTypeKeywords keywords_;
  bool feature_service_enabled_ = false;
  std::string datastore_id_;         // The portal's.
  std::string server_datastore_id_;  // The server's own ID of the item.
  WorkspacePtr workspace_;
  std::string connection_type_ = "shared";
  std::optional<DataStoreItem> item_;
  IGPMessages* warnings_ = nullptr;
};

}  // namespace zandrel
