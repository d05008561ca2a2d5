#pragma once

#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel::staging {

// Records in the manifest each workspace with its datasets, and each file or folder, that the layers and tables of a
// document use, all by reference: the server is to read them where they are. Layers of groups count at any depth.
// The first resource learns the identifiers of the datasets. Nothing is recorded unless all is; a workspace that
// cannot be opened is E_FAIL.
HRESULT RecordDocumentDataByReference(const MapDocument& document, ServiceManifest& manifest);

}  // namespace zandrel::staging
