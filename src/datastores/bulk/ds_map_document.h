#pragma once

#include <string_view>

#include "datastores/bulk/bulk_records.h"
#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/client/admin/data_store_item.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/workspace.h"

// The map document of a service over the datasets of a registered database.
namespace zandrel {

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
