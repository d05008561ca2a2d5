#pragma once

#include <string>
#include <vector>

#include "caching/exportimport/client/import_source.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// Sends a server the part of a source that an import needs: a compact cache of the bundles that `extents` reach at the
// destination's scales, as one archive. The extents are in the cache's spatial reference.
//
// The copy is built in the folder that VELTMPDIR names, or else in the temporary one. It is deleted after an upload,
// and after a cancel; after a failure it is kept, so that one can see how far it got, and `messages` say where.
HRESULT UploadCache(const ImportSource& source, const ImportDestination& destination,
                    const std::vector<Envelope>& extents, const ServerAdmin& admin, ITrackCancel* cancel,
                    IGPMessages& messages, std::string& path_on_server);

}  // namespace zandrel
