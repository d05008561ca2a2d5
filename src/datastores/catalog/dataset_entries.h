#pragma once

#include <string>

#include "datastores/catalog/dataset_type_keywords.h"
#include "datastores/catalog/datastore_catalog.h"
#include "platform/geodatabase/workspace.h"

// The entries of a workspace's datasets, which the database catalog and the describer of a file share's workspaces
// write alike.
namespace zandrel {

// A dataset path of a data store, "/fds/roads": its parent "/fds/" and its name "roads".
struct DatasetPathParts {
  std::string path;  // Trimmed.
  bool is_root = false;
  std::string parent;
  std::string name;
  std::vector<std::string> segments;

  static DatasetPathParts Parse(std::string_view text);
};

// How one workspace's entries are written.
struct DatasetEntryWriter {
  Workspace& workspace;
  const DatasetTypeKeywords& keywords;
  const DescribeOptions& options;
  const ServerMsgMgr& messages;
  std::string datastore_id;
  std::string type_override;  // Written as every entry's "type" when not empty.

  // "name", "displayName", "type", "datastoreId", "path", "geometryType" of a feature class, and with `list_children`
  // "children" (one level) for what a feature dataset holds.
  HRESULT Write(const DatasetName& name, std::string_view parent, bool list_children, JsonObject& entry) const;
  // The workspace's top-level datasets, each with its children when `recursive`; progress is reported while listing.
  HRESULT WriteTopLevel(std::string_view parent, bool recursive, const ServerLogger& log, JsonArray& entries) const;
  // Whether the feature-service check lets the dataset through; refused ones are logged.
  HRESULT Admits(const DatasetName& name, const ServerLogger& log, bool& admitted) const;
};

// Informative message 2775 { "processingDataset": index } at the fifths of a listing of `total`.
void ReportDescribeProgress(const ServerMsgMgr& messages, size_t total, size_t step, size_t index);

}  // namespace zandrel
