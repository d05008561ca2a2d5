#pragma once

#include <optional>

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

// The workspace of a registered database, read only. The item need not carry its connection string: it is fetched.
HRESULT OpenDataStoreWorkspace(const ServerAdmin& admin, const DataStoreItem& item, WorkspacePtr& workspace);

// Writes the map document of a service over the description's datasets at `path` (".msd"): one map "Map" with a
// feature layer for each feature class and a standalone table for each table or relationship class, whose connections
// name the database by `connection_string`. A document that is there becomes the ".msd_bak" backup, replacing an
// older backup; when it cannot be backed up it is left alone and the build fails. A table of a PostgreSQL database
// without an integer key column is left out with a warning. E_FAIL when nothing could be added.
HRESULT CreateMsd(const SvcDesc& description, Workspace& workspace, std::string_view connection_string,
                  const FileSystemPath& path, IGPMessages* warnings = nullptr);

// Whether a table of a database that has no catalog (a PostgreSQL database) has a column that can be its object ID:
// an integer column, NOT NULL and unique.
HRESULT QueryTableHasObjectIdColumn(Workspace& workspace, std::string_view table_name, bool& has_column);

// Opens the dataset of a record in the workspace: S_FALSE for a type that is no feature class, table or relationship
// class.
HRESULT OpenDatasetFullName(const DatastoreDataset& dataset, const DatasetTypeKeywords& keywords, Workspace& workspace,
                            TablePtr& table);

// The backup of a map document at `path`.
FileSystemPath MsdBackupPath(const FileSystemPath& path);

}  // namespace zandrel
