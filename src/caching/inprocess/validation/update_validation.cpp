#include "caching/inprocess/validation/update_validation.h"

namespace zandrel {

using namespace update_param;

void UpdateValidation::ClearWhatDependsOnService() {
  OfferAll(kLayer, {});
  OfferAll(kLevels, {});
}

HRESULT UpdateValidation::Update() {
  RETURN_IF_FAILED(UpdateMapService());
  RETURN_IF_FAILED(UpdateDataFrame());
  PutAltered(values_, kLayer, false);
  PutAltered(values_, kLevels, false);
  if (Altered(kThreadCount) && LowerThreadCountToCeiling()) PutAltered(values_, kThreadCount, false);
  return S_OK;
}

HRESULT UpdateValidation::UpdateMapService() {
  if (!Altered(kObjectName)) return S_OK;
  const bool fills_all = !Altered(kDataFrame) && !Altered(kLevels) && !Altered(kThreadCount);
  if (!Altered(kDataFrame)) {
    ChooseDefaultDataFrame();
    RETURN_IF_FAILED(UpdateDataFrame());
  }
  // Scales that are there are kept from being filled again in this pass.
  if (HasValue(values_, kLevels)) PutAltered(values_, kLevels, true);
  if (!Altered(kThreadCount) && FAILED(UpdateThreadCount())) return Refuse(kObjectName, Message::kCannotAccessService);
  if (fills_all) PutAltered(values_, kObjectName, false);
  return S_OK;
}

HRESULT UpdateValidation::UpdateDataFrame() {
  if (!Altered(kDataFrame)) return S_OK;
  if (!service_) return Refuse(kDataFrame, Message::kNoMapService);
  const MapServerInfo* frame = FindDataFrame();
  if (!frame) return Refuse(kDataFrame, Message::kCannotReadDataFrame);

  state_.fused = service_->IsFused(*frame);
  EnableParameter(values_, kLayer, !state_.fused);
  if (!Altered(kLayer)) UpdateLayersAndExtent(*frame);
  const std::optional<CacheInfo> cache = service_->FindCache(*frame);
  if (!Altered(kLevels)) UpdateScales(cache);
  // Only one who picks the scales may depart from the cache's antialiasing.
  if (!Altered(kLevels) || !Altered(kAntialiasing)) UpdateAntialiasing(cache);
  if (!Altered(kLayer) && !Altered(kConstrainingExtent)) PutAltered(values_, kDataFrame, false);
  return S_OK;
}

void UpdateValidation::UpdateLayersAndExtent(const MapServerInfo& frame) {
  std::vector<std::string> names;
  Envelope cached{.spatial_reference = frame.map.spatial_reference};
  for (const LayerInfo& layer : frame.layers) {
    if (layer.parent_id != kNoLayerId || !(state_.fused || service_->HasLayerCache(frame, layer))) continue;
    names.push_back(layer.name);
    cached = cached.Union(layer.extent);
  }
  OfferAll(kLayer, names);
  if (Altered(kConstrainingExtent)) return;
  const Envelope& whole = frame.map.full_extent;
  SetValue(values_, kConstrainingExtent, state_.fused ? whole : cached.Intersection(whole));
}

void UpdateValidation::UpdateScales(const std::optional<CacheInfo>& cache) {
  const std::vector<double> scales = cache ? cache->tiling.Scales() : std::vector<double>();
  PutDomain(values_, kLevels, MakeValueListDomain(scales));
  SetValue(values_, kLevels, scales);
}

void UpdateValidation::UpdateAntialiasing(const std::optional<CacheInfo>& cache) {
  EnableParameter(values_, kAntialiasing, !cache);
  if (cache) SetValue(values_, kAntialiasing, cache->image.antialiasing);
}

HRESULT UpdateValidation::Check() {
  CheckDataFrameNames();
  if (!state_.fused) CheckLayerNames(kLayer);
  CheckThreadCount();
  UpdateOutputAsInputValue(values_, kServerName, kOutServerName);
  UpdateOutputAsInputValue(values_, kObjectName, kOutObjectName);
  return S_OK;
}

}  // namespace zandrel
