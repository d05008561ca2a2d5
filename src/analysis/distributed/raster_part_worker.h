#pragma once

#include "analysis/distributed/launch_worker.h"
#include "module/com/object.h"
#include "platform/stocktools/raster/raster_parts.h"

namespace zandrel {

class RasterPartWorker final : public kelm::Object<IDistributedWorker> {
 public:
  static constexpr ClassInfo kClass{"RasterPartWorker", kRasterPartWorker};

  explicit RasterPartWorker(IUnknown* outer) : Object(outer, kClass) {}

  // The result's document names the part and its file: {"part", "parts", "target"}.
  HRESULT Run(const FileSystemPath& scratch_folder, const WorkerValue& arguments, ITrackCancel* cancel,
              IGPEnvironmentManager& env, IGPMessages& messages, WorkerValue& result) override;
};

}  // namespace zandrel
