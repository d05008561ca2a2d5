#pragma once

#include "caching/jobs/service/service_name.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The map document or the raster file that a service's configuration names.
HRESULT ReadDataPath(const ServiceName& service, const ServiceConfiguration& configuration, FileSystemPath& data_path);

// A map service can be cached only over a ".msd" or ".mxd" document, and an image service only over anything else.
HRESULT CheckServiceData(const ServiceName& service, const FileSystemPath& data_path);

}  // namespace zandrel
