#pragma once

#include "caching/common/service/service_name.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A map service can be cached only over a ".msd" or ".mxd" document, and an image service only over anything else.
HRESULT CheckServiceData(const ServiceName& service, const FileSystemPath& data_path);

}  // namespace zandrel
