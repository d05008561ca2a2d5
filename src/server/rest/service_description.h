#pragma once

#include "server/admin/data_store_registry.h"
#include "server/services/service.h"

namespace zandrel::server {

// The REST resource of a service, from its document, data and cache as they are now.
HRESULT DescribeService(DataStoreRegistry& data_stores, const Service& service, JsonObject& description);

// The same for the feature extension of a map service.
HRESULT DescribeFeatureExtension(const Service& service, JsonObject& description);

}  // namespace zandrel::server
