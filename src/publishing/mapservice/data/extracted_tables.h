#pragma once

#include <functional>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/definitions/sd_mapping.h"

namespace zandrel {

// What the walk over the extracted tables calls: for each table and feature class, and after each database.
struct ExtractedTableVisitor {
  // With the extracted workspace of the table's database, opened for its first table (null when it has none). S_OK
  // goes on, S_FALSE leaves the database for the next one, a failure ends the walk.
  std::function<HRESULT(const WorkspacePtr& workspace, const DatasetName& table)> table;
  // With the database's workspace, when one of its tables opened it.
  std::function<void(const WorkspacePtr& workspace)> database_done;
  // The line logged, as an error, when a database's datasets cannot be listed; none when empty.
  std::string_view datasets_failed;
};

// Walks the tables and feature classes of the definition's extracted databases, in the mapping's order. A dataset
// that is missing from its extracted copy fails the walk, logged in `log`.
HRESULT ForEachExtractedTable(ISDMapping& mapping, const ServerLogger& log, const ExtractedTableVisitor& visitor);

}  // namespace zandrel
