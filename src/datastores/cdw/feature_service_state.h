#pragma once

#include <string>

#include "datastores/cdw/feature_service_info.h"
#include "datastores/cdw/layer_sources.h"
#include "platform/client/admin/data_store_item.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// A warehouse feature service being published, as the publisher and the snapshot code both read and change it.
struct CdwFeatureServiceState {
  JsonObject configuration;
  std::string folder;
  JsonObject featureServiceDef;  // The configuration's "jsonProperties".
  SpatialReference spatialReference;
  std::string serviceName;
  std::string qualifiedServiceName;
  CdwFeatureServiceInfo serviceInfo;
  std::string datastoreId;
  DataStoreItem dataStoreItem;
  WorkspacePtr workspace;  // The warehouse.
  LayerMap layerMap;
  std::string serviceDataId;
};

}  // namespace zandrel
