#pragma once

#include "analysis/distributed/launch_worker.h"
#include "module/com/object.h"
#include "platform/raster/raster_cells.h"

namespace zandrel {

// What a raster-part worker computes: one band of rows of a function chain's output, written to `target`.
struct RasterPartOrder {
  std::string raster_function;     // The chain's template, JSON or XML.
  std::string function_arguments;  // JSON.
  CellGrid grid;                   // Of the whole output.
  int part = 0;
  int parts = 1;
  std::string target;  // A GeoTIFF in the shared jobs folder.

  WorkerValue ToWorkerValue() const;
  static HRESULT FromWorkerValue(const WorkerValue& value, RasterPartOrder& order);
};

class RasterPartWorker final : public kelm::Object<IDistributedWorker> {
 public:
  static constexpr ClassInfo kClass{"RasterPartWorker", kRasterPartWorker};

  explicit RasterPartWorker(IUnknown* outer) : Object(outer, kClass) {}

  // The result's document names the part and its file: {"part", "parts", "target"}.
  HRESULT Run(const FileSystemPath& scratch_folder, const WorkerValue& arguments, ITrackCancel* cancel,
              IGPEnvironmentManager& env, IGPMessages& messages, WorkerValue& result) override;
};

}  // namespace zandrel
