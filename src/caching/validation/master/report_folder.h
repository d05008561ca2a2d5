#pragma once

#include <string>
#include <string_view>

#include "caching/jobs/service/service_cache.h"

namespace zandrel {

// A folder in a service's output folder, and where the server offers it for download.
struct ReportFolder {
  FileSystemPath path;
  std::string url;
};

// Makes a new one. With `existing`, it is instead the folder named by the last part of that path or URL, which must be
// there.
HRESULT PrepareReportFolder(const ServiceCache& service, std::string_view existing, ReportFolder& folder);

}  // namespace zandrel
