#pragma once

#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/definitions/manifest.h"

// The toolbox of a service of geoprocessing tasks, and the data that its tasks' default values name.
namespace zandrel::staging {

struct ToolboxStaging {
  FileSystemPath source;          // The toolbox that the draft publishes.
  FileSystemPath staged;          // Its place in the in-package folder: "<staging folder>/p310/<draft>.tbx".
  FileSystemPath staging_folder;  // That the manifest's relative paths start from.
  bool by_reference = false;      // Nothing is copied.
};

// Reads the toolbox and records in the manifest each file, folder and database that a default value names. By value,
// what the data-store helper does not leave in place is copied into the staged toolbox's folder, and the value then
// names the copy relative to the toolbox; what stays is named by its absolute path, since the toolbox moves. A
// connection string always stays: the server reaches the database as the publisher does, or through a data store.
// E_FAIL, with nothing copied, for a toolbox without tasks.
HRESULT StageGPService(const ToolboxStaging& staging, ServiceManifest& manifest, Toolbox& toolbox);

// Writes the staged toolbox; the server's service lists its tools as its tasks.
HRESULT SaveAsToolboxes(const Toolbox& toolbox, const FileSystemPath& staged);

}  // namespace zandrel::staging
