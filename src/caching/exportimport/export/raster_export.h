#pragma once

#include <optional>
#include <string>

#include "caching/exportimport/export/export_request.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Exports the cache of a map or image service, which has read its configuration. `answer` is set to the URL of an
// export that went to the server's output directory, or to the JSON text of a size estimate; also when a later step
// fails.
HRESULT ExportRasterTiles(const ExportRequest& request, ServiceCache& service, ITrackCancel* cancel,
                          IGPMessages& messages, std::optional<std::string>& answer);

}  // namespace zandrel
