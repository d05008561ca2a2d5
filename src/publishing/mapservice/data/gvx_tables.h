#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// The replaced service, and the folder in which a relational feature service records its tables.
namespace zandrel {

// Runs first when the manifest's values are cached. A service on the newer runtime of the map back end ("Corvane11")
// cannot be replaced by a definition that an older desktop application staged. S_OK when nothing is replaced.
// `existing` is the replaced service's configuration, null when the server has none.
HRESULT CheckReplacedServiceProvider(bool replaces_existing, bool staged_for_version_100_or_later,
                                     const ServiceConfiguration* existing);

// Runs before a replaced service's data is deleted: its tables folder ("<input folder>/extracted/gvxTables") gives the
// managed geodatabase and every dataset of the service there, attachments and relationship classes included, which
// `ManagedTablesDeleter` then deletes. A list that cannot be read is passed over; a folder without a connection file
// that opens gives E_FAIL and nothing.
HRESULT ReadGvxTablesFolder(const FileSystemPath& folder, ReplicaDescription& description, WorkspacePtr& workspace);

// Runs once the service's configuration was created, as all of the publisher's after-creation step: the tables folder
// of a relational feature service is deleted. S_FALSE for any other service, or when there is no such folder.
HRESULT DeleteGvxTablesFolder(const MapServiceData& data);

}  // namespace zandrel
