#pragma once

#include "platform/framework/files/file_system_path.h"
#include "server/services/service.h"

namespace zandrel::server {

// The folder on this machine that holds the root.json of a vector tile service, whether it exists or not.
HRESULT LocateVectorCache(const Service& service, FileSystemPath& folder);

// Gives a service that names a map document, and has no cache yet, an empty one for ManageVectorTileCache to fill. It
// has the usual Web Mercator scheme, and is to be cooked from the property "minScale" to "maxScale".
HRESULT CreateMissingVectorCache(const Service& service);

// The tile as it is stored, which is gzipped. S_FALSE when there is none.
HRESULT ReadVectorTile(const Service& service, int level, int row, int column, std::string& bytes);

}  // namespace zandrel::server
