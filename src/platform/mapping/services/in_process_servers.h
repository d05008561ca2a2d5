#pragma once

#include <memory>

#include "platform/mapping/features/feature_server.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// A map service document opened in this process, as a service over it would open it: a publisher reads the layers
// and tables, with their IDs, names and data, and describes or edits the data through them.
struct InProcessServers {
  std::shared_ptr<MapServer> map_server;
  std::shared_ptr<FeatureServer> feature_server;
};

// `properties` are the service's; "filePath" is set to `msd`. S_FALSE, with both servers, when the data of some layers
// cannot be opened (`MapServer::Errors` says which); on failure both are null.
HRESULT OpenInProcessServers(const FileSystemPath& msd, PropertySet properties, InProcessServers& servers);

}  // namespace zandrel
