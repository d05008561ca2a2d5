#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"
#include "server/server_context.h"

// A service deleted with what it alone used: its managed tables, the views made for it in a warehouse, and what a
// deployed package keeps in the stores.
namespace zandrel::server {

HRESULT DeleteService(ServerContext& server, const ServiceId& id, bool keep_portal_items, bool keep_tables);
// Drops what a relational feature service alone used: for `except`, the service itself while it still stands.
// The managed tables that the definitions of the services on the server list.
HRESULT ManagedTablesInUse(ServerContext& server, std::set<std::string, LessNoCase>& names);
// Those and the copies that the services' input folders list, and the tables that their documents draw from.
HRESULT ManagedTablesOfStandingServices(ServerContext& server, std::set<std::string, LessNoCase>& names);
// The managed geodatabase, for writing.
HRESULT OpenManagedDatabase(ServerContext& server, WorkspacePtr& workspace);
HRESULT DropManagedTablesOf(ServerContext& server, const Service& service, const std::optional<ServiceId>& except,
                            const std::function<HRESULT()>& while_locked);
// Drops the copies of a service's data by value that publishing made in the managed geodatabase, which the files of
// "<input folder>/extracted/gvxTables" list, but for those that a service other than `except` uses: lists in its
// definition or its own input folder's files, or draws from in its document. Only the managed geodatabase is looked in,
// whatever database the folder's connection file names. A copy that cannot be dropped is logged and stays; a failure
// says that the database did not open.
HRESULT DropCopiesListedIn(ServerContext& server, const FileSystemPath& input_folder,
                           const std::optional<ServiceId>& except);

}  // namespace zandrel::server
