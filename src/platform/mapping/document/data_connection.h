#pragma once

#include <map>
#include <string>

#include "platform/geodatabase/workspace.h"

namespace zandrel {

// Where a layer's data is: in an enterprise geodatabase, or else at a path.
struct DataConnection {
  FileSystemPath path;            // A workspace; or, without `dataset`, a raster or a file that holds one table.
  std::string dataset;            // A table of the workspace.
  std::string connection_string;  // Its password is encrypted when the document is saved.

  friend bool operator==(const DataConnection&, const DataConnection&) = default;
};

// Opens the tables behind data connections, with one connection to each workspace. It serves one thread at a time.
class DataSources {
 public:
  HRESULT OpenTable(const DataConnection& connection, TablePtr& table);

 private:
  std::map<std::string, WorkspacePtr> workspaces_;
};

}  // namespace zandrel
