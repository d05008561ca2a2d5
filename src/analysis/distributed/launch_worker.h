#pragma once

#include <array>

#include "module/tool.h"
#include "platform/geoprocessing/distributed_jobs.h"
#include "platform/stocktools/raster/raster_parts.h"

namespace zandrel {

// One part of a distributed piece of work, computed where the job runs.
struct IDistributedWorker : IUnknown {
  static constexpr GUID kIid = "{EE8A5F35-FE68-46E9-A28B-373D2227C6CD}"_guid;

  virtual HRESULT Run(const FileSystemPath& scratch_folder, const WorkerValue& arguments, ITrackCancel* cancel,
                      IGPEnvironmentManager& env, IGPMessages& messages, WorkerValue& result) = 0;
};

// The classes that a LaunchWorker job may name; no other class is created, whatever a job asks for.
inline constexpr std::array kAllowedWorkers{kRasterPartWorker, "{E721EBB3-FB45-4610-9BE8-6C896A17910C}"_guid,
                                            "{02BDD0E0-CA0A-47E0-AC6A-EFA90C35AA83}"_guid};

// Runs the worker that its arguments name, with the job's scratch folder, and gives back the worker's result.
class GPKELMLaunchWorker final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPKELMLaunchWorker", "{BA1CB2EC-CA3E-4D7C-B393-364A4377F187}"_guid};

  explicit GPKELMLaunchWorker(IUnknown* outer)
      : Tool(outer, kClass, {"LaunchWorker", "Run one part of a distributed job", kServerToolbox}) {}

  // Answers one message, "LaunchWorker", whatever the values.
  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
