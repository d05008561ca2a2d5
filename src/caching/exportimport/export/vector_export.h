#pragma once

#include <optional>
#include <string>

#include "caching/exportimport/export/export_request.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Exports the cache of a vector tile service, which has read its configuration: as a ".vtpk" in the server's output
// directory, or as a cache in the caller's folder. All levels between the lowest and the highest that are asked for are
// exported, in this process. After a success, `answer` is the URL of the package's folder, or else empty.
HRESULT ExecuteExportVectorTiles(const ExportRequest& request, const ServiceCache& service, ITrackCancel* cancel,
                                 IGPMessages& messages, std::optional<std::string>& answer);

}  // namespace zandrel
