#pragma once

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel::staging {

// Records in the manifest each workspace with its datasets, and each file or folder, that the layers and tables of a
// document use, all by reference: the server is to read them where they are. Layers of groups count at any depth.
// The first resource learns the identifiers of the datasets. Nothing is recorded unless all is; a workspace that
// cannot be opened is E_FAIL.
HRESULT RecordDocumentDataByReference(const MapDocument& document, ServiceManifest& manifest);

// The connection string as a definition carries it: a password only encrypted, as documents keep it. A text that is
// no connection string stays as it is.
std::string SecuredConnectionString(const std::string& connection_string);

struct Consolidation {
  FileSystemPath staging_folder;
  std::string in_package_folder;  // Below the staging folder: "p310".
  ITrackCancel* cancel = nullptr;
};

// The same, but that the data which the data-store helper does not leave in place is copied into the in-package folder
// and the layers and tables point at the copy: the datasets of each workspace, with their domains, relationship
// classes and attachments, into a file geodatabase of the workspace's name, and each raster in its own format. A copy
// is recorded with its place below the staging folder.
HRESULT ConsolidateDocumentData(MapDocument& document, const Consolidation& consolidation, ServiceManifest& manifest);

}  // namespace zandrel::staging
