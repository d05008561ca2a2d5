#pragma once

#include <vector>

#include "caching/exportimport/export/units/unit_source.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geoprocessing/gp_value.h"
#include "platform/tiles/transfer/cache_tile_copier.h"

namespace zandrel {

// The copying of one unit, as a worker job or the master itself does it.
struct UnitOrder {
  UnitSource source;
  FileSystemPath target_level_folder;
  TileCopyOptions copy;  // Its polygon may be in any spatial reference.

  // The values of the tool ExportCacheWorker.
  std::vector<GPData> WorkerInputs() const;
};

// Each cache's configuration lies two folders above its level folder; the source's may be of either layout. The
// messages are told only when the polygon cannot be projected.
HRESULT CopyUnit(const UnitOrder& order, const FileSystemPath& source_level_folder, ITrackCancel* cancel,
                 IGPMessages& messages);

}  // namespace zandrel
