#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "featureservices/hosteddata/ds_editor_track.h"
#include "platform/framework/data/json.h"
#include "platform/framework/data/property_set.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/mapping/definitions/sd_mapping.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "publishing/sdmapping/data_reference_mode.h"

// What the map and feature service publisher lends to the steps that put a definition's by-value data into the managed
// geodatabase, and what those steps leave for it. The publisher fills the first part before `ProcessDatabases`, in its
// after-extraction step, and reads the second part afterwards.
namespace zandrel {

struct MapServiceData {
  // Read.
  ISDMapping* mapping = nullptr;  // The extracted definition's mapping tree.
  Workspace* managed = nullptr;   // The managed geodatabase; null when the data stays where it is.
  DataReferenceMode data_mode = DataReferenceMode::kReference;
  bool is_feature_service = false;
  bool is_sync_enabled = false;  // The feature service has the capability "Sync".
  bool published_through_portal = false;
  bool output_is_zds = false;          // The feature service runs on the relational back end.
  bool is_cv_feature_service = false;  // The data has multipatches, or the provider is that of the map back end.
  std::string service_name;            // Without its folder.
  const ServiceConfiguration* configuration = nullptr;  // The configuration to be created.
  PropertySet server_properties;                        // "prefixDatasetsWithServiceName", "datasetMaxNameLength".
  // Of the publish options.
  int hosted_data_format = 0;
  bool enable_editor_tracking = false;
  bool preserve_edit_users_and_timestamps = false;
  JsonArray services_portal_info;  // [{"type", "itemId", "serviceUrl"}].
  // The zone of the definition's date values; none when it names none.
  std::optional<TimeReference> date_fields_time_reference;
  // Turns the extracted data's date values to UTC; none leaves them. It runs before anything is copied.
  std::function<HRESULT()> times_to_utc;
  // The spatial reference of the map, which the copies take; none, or an unknown one, keeps each dataset's own.
  std::function<HRESULT(SpatialReference& reference)> map_spatial_reference;

  // Written.
  FileSystemPath gvx_tables_folder;     // "<extracted>/gvxTables", once made.
  std::optional<Replica> sync_replica;  // That of the first database, a mobile geodatabase.
  bool sync_replica_registered = false;
  // In copy order: each copied database's mapping, and the description that it was copied with.
  std::vector<ComPtr<ISDDatabaseMapping>> copied_databases;
  std::vector<ReplicaDescription> replica_descriptions;

  bool IsPortalFeatureService() const { return is_feature_service && published_through_portal; }
  // A configuration property that is "true" in any case.
  bool IsConfigurationPropertyTrue(std::string_view name) const;
};

}  // namespace zandrel
