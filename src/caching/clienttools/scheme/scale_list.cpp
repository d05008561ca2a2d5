#include "caching/clienttools/scheme/scale_list.h"

#include <algorithm>
#include <cmath>

#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/client/standard_scales.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::ScaleList {

std::vector<double> Standard(double fitting_scale, int count) { return HalvingRoundScalesFrom(fitting_scale, count); }

std::vector<double> Standard(const Envelope& extent, int count) {
  const PreservedErrorInfo preserved;
  TileCacheInfo scheme{.spatial_reference = extent.spatial_reference};
  if (FAILED(GenerateLevels(extent, count, scheme))) return {};
  return Standard(scheme.lods.front().scale, count);
}

std::vector<double> LargestFirst(std::vector<double> scales) {
  std::ranges::sort(scales, std::greater());
  return scales;
}

HRESULT RequirePositive(const std::vector<double>& scales) {
  for (const double scale : scales) {
    if (scale <= 0) return Fail(E_INVALIDARG, "A scale must be greater than 0, and {} is not.", scale);
  }
  return S_OK;
}

HRESULT RequireLevels(const std::vector<double>& scales, const std::vector<double>& levels) {
  for (const double scale : scales) {
    if (std::ranges::count(levels, scale) > 0) continue;
    return Fail(E_INVALIDARG, "The scale {} is not a level of the cache, whose scales are {}.", ScalesText({scale}),
                ScalesText(levels));
  }
  return S_OK;
}

HRESULT ToJobText(const std::vector<double>& scales, std::string& text) {
  if (scales.empty()) return Fail(E_INVALIDARG, "A cache needs at least one scale.");
  RETURN_IF_FAILED(RequirePositive(scales));
  text = ScalesText(scales);
  return S_OK;
}

void MarkDuplicates(IArray& values, int index, IGPMessages& messages) {
  const std::vector<double> scales = LargestFirst(GetDoubleList(values, index));
  if (std::ranges::adjacent_find(scales) != scales.end()) SetBadParameter(messages, index, Message::kDuplicateScales);
}

void WarnUnlessHalving(IArray& values, int index, IGPMessages& messages) {
  const std::vector<double> scales = GetDoubleList(values, index);
  if (std::ranges::adjacent_find(scales, [](double scale, double next) { return scale != 2 * next; }) != scales.end()) {
    SetWarningParameter(messages, index, Message::kScalesNotHalving);
  }
}

}  // namespace zandrel::ScaleList
