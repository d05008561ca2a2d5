/*
 * Loads the map server first and builds the feature server on it, handing both out once both have
 * succeeded.
 */
#include "platform/mapping/services/in_process_servers.h"

namespace zandrel {

HRESULT OpenInProcessServers(const FileSystemPath& msd, PropertySet properties, InProcessServers& servers) {
  servers = {};
  properties.Set("filePath", msd.Text());
  auto map_server = std::make_shared<MapServer>();
  const HRESULT loaded = map_server->Construct(properties);
  RETURN_IF_FAILED(loaded);
  auto feature_server = std::make_shared<FeatureServer>();
  RETURN_IF_FAILED(feature_server->Initialize(map_server, std::move(properties)));
  servers = {std::move(map_server), std::move(feature_server)};
  // May be S_FALSE, which counts as success above; a plain S_OK would hide the layers without
  // data.
  return loaded;
}

}  // namespace zandrel
