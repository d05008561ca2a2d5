/*
 * Declares the validation of the parameters for generating a map cache. Update derives values from
 * one another and Check marks those that do not fit; both work on the same array of values, and
 * what must last longer goes into State.
 */
#pragma once

#include "caching/inprocess/parameter_indices.h"
#include "caching/inprocess/validation/service_validation.h"

namespace zandrel {

// One pass of validation of GenerateMapServerCache.
class GenerateValidation final : public ServiceValidation {
 public:
  // What the tool keeps from pass to pass.
  struct State {
    int thread_ceiling = kNoThreadCeiling;
    // Follows kScalesType: set by UpdateScalesType and read by UpdateStandardScales.
    bool standard_scales = true;
  };

  GenerateValidation(IArray& values, State& state)
      : ServiceValidation(values, generate_param::kThreadCount, state.thread_ceiling), state_(state) {}

 private:
  void ClearWhatDependsOnService() override;
  HRESULT Update() override;
  HRESULT Check() override;

  void UpdateMapService();
  void UpdateOutputFolder();
  HRESULT UpdateCacheType();
  HRESULT UpdateDataFrame();
  void ProposeOriginAndLayers(const MapServerInfo& frame);
  void ProposeCacheFormat(const MapServerInfo& frame);
  void UpdateCompressionQuality();

  // These are in generate_validation_tiling.cpp.
  void UpdateTilingSchemeType();
  HRESULT UpdatePredefinedTilingScheme();
  void UpdateScalesType();
  HRESULT UpdateStandardScales();
  void EnableNewScheme(bool enabled);
  HRESULT CheckAndSortScales();

  void CheckCacheFormat();
  bool IsFused() const { return Says(generate_param::kMapOrLayers, "FUSED"); }
  bool IsJpeg() const { return Says(generate_param::kCacheFormat, "JPEG"); }

  // Refers to the caller's State, which must outlive this object; a change made here is there in
  // the next pass.
  State& state_;
};

}  // namespace zandrel
