#pragma once

#include "caching/inprocess/parameter_indices.h"
#include "caching/inprocess/validation/service_validation.h"

namespace zandrel {

// One pass of validation of UpdateMapServerCache.
class UpdateValidation final : public ServiceValidation {
 public:
  // What the tool keeps from pass to pass, and runs with.
  struct State {
    int thread_ceiling = kNoThreadCeiling;
    bool fused = false;
  };

  UpdateValidation(IArray& values, State& state)
      : ServiceValidation(values, update_param::kThreadCount, state.thread_ceiling), state_(state) {}

 private:
  void ClearWhatDependsOnService() override;
  HRESULT Update() override;
  HRESULT Check() override;

  HRESULT UpdateMapService();
  HRESULT UpdateDataFrame();
  void UpdateLayersAndExtent(const MapServerInfo& frame);
  void UpdateScales(const std::optional<CacheInfo>& cache);
  void UpdateAntialiasing(const std::optional<CacheInfo>& cache);

  State& state_;
};

}  // namespace zandrel
