#pragma once

#include <string>
#include <vector>

#include "platform/mapping/definitions/manifest.h"

namespace zandrel {

// One dataset of a definition's database, and where the server has its copy.
struct SDDatasetMapping {
  std::string name;            // In the definition.
  std::string on_server_name;  // Of the copy in the server's managed database; empty when there is none.
};

// One database of a definition: where it was extracted to, and whether its data was copied into the server's
// managed database (by value).
struct SDDatabaseMapping {
  std::string name;                    // The in-package name of the manifest's database.
  FileSystemPath extracted_workspace;  // Empty for a database that stayed where it was.
  bool by_value = false;
  std::vector<SDDatasetMapping> datasets;

  // In any case; null when there is none.
  const SDDatasetMapping* FindDataset(std::string_view dataset) const;
};

// A service definition extracted into a folder on the server, as the publishers build it and the swizzlers read it.
class ISDMapping {
 public:
  virtual ~ISDMapping() = default;

  // The definition's manifest: its first configuration is the service's, and its databases say where the publisher
  // had the data. Swizzlers change the configuration in place.
  virtual ServiceManifest& Manifest() = 0;
  // The folder that the definition was extracted into.
  virtual FileSystemPath ExtractedFolder() const = 0;
  virtual const std::vector<SDDatabaseMapping>& Databases() const = 0;

  // In any case; null when there is none.
  const SDDatabaseMapping* FindDatabase(std::string_view name) const;
  // The extracted copy of the staged document, or of another in-package path; empty when the manifest names none.
  FileSystemPath MappedPath(std::string_view in_package_path) const;
};

}  // namespace zandrel
