#pragma once

#include <optional>
#include <string>

#include "datastores/bulk/bulk_records.h"
#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geodatabase/workspace.h"
#include "portal/client/portal_client.h"

namespace zandrel {

inline constexpr std::string_view kMaxWaitTimeForGetConfig = "MaxWaitTimeForGetConfig";

// A dataset of the data store that is published already, with its layer: whether its schema changed since the
// service's document was made, and the refresh of the service and of its item information.
class ExistingDatasetWithLayer {
 public:
  struct Context {
    std::string portal_folder_id;
    WorkspacePtr workspace;
    std::string connection_string;  // Names the data store by its ID.
    ServerAdmin admin;
    const PortalClient* portal = nullptr;
    const TemplateSvcConfig* configured = nullptr;
    bool apply_template_changes = false;
  };

  ExistingDatasetWithLayer(DatastoreDataset dataset, std::string layer_id, std::string layer_url, Context context,
                           bool feature_service_missing)
      : dataset_(std::move(dataset)),
        layer_id_(std::move(layer_id)),
        layer_url_(std::move(layer_url)),
        context_(std::move(context)),
        feature_service_missing_(feature_service_missing) {}

  // Keeps the configuration and opens the dataset; the pair is usable only when it succeeds.
  HRESULT Init(const ServiceConfiguration& configuration);
  HRESULT DetectSchemaChanges();
  HRESULT RefreshItemInfo();
  // S_FALSE when nothing changed. A document that cannot be made again leaves the service on the one that it had; the
  // rest of the refresh goes on, and its result is then that failure. The service is stopped for the refresh, and
  // started again however it ends: a start that fails is the refresh's failure.
  HRESULT RefreshService();

  // The names of the fields that the service's document shows, without types.
  HRESULT GetFieldsFromService(Fields& fields) const;

  const DatastoreDataset& Dataset() const { return dataset_; }
  const ServiceConfiguration& Configuration() const { return configuration_; }

 private:
  // S_FALSE, with the reason in `kept_document`, when the service keeps the document that it had.
  HRESULT RecreateMsd(const FileSystemPath& document, std::string& kept_document);
  // The refresh's work, between the stop of the service and its start.
  HRESULT RefreshStoppedService();
  // Enables a missing feature service and applies the template's changes to the configuration in hand; true when
  // either changed it.
  bool ChangeConfiguration();
  // Sends the changed configuration, with the input folder when it carries a new document, and reads it back.
  HRESULT SendConfiguration(const std::string& name, bool send_input, bool update);
  HRESULT UpdateMsdConnections(const FileSystemPath& document) const;
  HRESULT ApplyUpdatesToSvcConfig();
  HRESULT UpdateItemForEnabledFeatureService();
  HRESULT GetFeatureServiceItemId(std::string& item_id) const;
  // The service's map document: the one that "filePath" names, or on a containerised server, whose workers do not
  // share its files, that document in a copy of the service's input folder, which is fetched the first time.
  HRESULT ServiceDocument(FileSystemPath& document) const;
  bool RemoteInput() const { return context_.admin.Connection().IsTarrowind(); }

  DatasetTypeKeywords keywords_;
  DatastoreDataset dataset_;
  std::string layer_id_;
  std::string layer_url_;
  Context context_;
  ServiceConfiguration configuration_;
  TablePtr table_;
  mutable TempFolder input_folder_;  // The copy of a containerised service's input folder; gone with the object.
  bool initialised_ = false;
  bool schema_changed_ = false;
  bool feature_service_missing_ = false;
};

// Takes "Sync" out of a capability list, in any case; the rest comes back sorted and without repeats. A list without
// it stays as it was.
std::string RemoveSyncCapability(const std::string& capabilities);

// What the template changes in an existing service's configuration: its members but "provider", "serviceName" and
// "type"; its properties but "filePath"; and its feature service, without "Sync".
HRESULT ApplyTemplateChanges(const TemplateSvcConfig& configured, JsonObject& configuration);

// Puts the ".msd_bak" of a document back in its place.
void RestoreMsdBackup(const FileSystemPath& document);

}  // namespace zandrel
