#include "caching/jobs/client/scale_choices.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/estimates.h"

namespace zandrel {

std::vector<double> ScalesInRange(const TileCacheInfo& scheme, const ScaleRange& range) {
  std::vector<double> scales = scheme.Scales();
  std::erase_if(scales, [&](double scale) { return !range.Contains(scale); });
  return scales;
}

double LevelSizes::Megabytes(double scale) const {
  if (reported) {
    const auto found = std::ranges::find(*reported, scale, &LevelSize::scale);
    return found == reported->end() ? 0 : found->megabytes;
  }
  const PreservedErrorInfo preserved;
  int64_t tiles = 0;
  IgnoreFailure(CacheUtils::EstimateJobTiles(scheme, extent, {}, {scale}, tiles));
  return CacheUtils::GetApproxCacheSizeInMB(tile_format, tiles);
}

std::vector<std::string> LevelSizes::Labels(const std::vector<double>& scales,
                                            std::string (*scale_text)(double)) const {
  std::vector<std::string> labels;
  labels.reserve(scales.size());
  for (const double scale : scales) {
    labels.push_back(SizeLabel(scale_text ? scale_text(scale) : ValueToUSString(scale), Megabytes(scale)));
  }
  return labels;
}

std::string SizeLabel(std::string_view scale_text, double megabytes) {
  constexpr double kStep = 1024;
  if (megabytes < kStep) return fmt::format("{} ({:.2f} MB)", scale_text, megabytes);
  const double gigabytes = megabytes / kStep;
  if (gigabytes <= kStep) return fmt::format("{} ({:.2f} GB)", scale_text, gigabytes);
  return fmt::format("{} ({:.2f} TB)", scale_text, gigabytes / kStep);
}

void OfferScales(IArray& values, int index, const std::vector<double>& scales, std::vector<std::string> labels) {
  GPDomain domain = MakeValueListDomain(scales);
  domain.labels = std::move(labels);
  PutDomain(values, index, std::move(domain));
  SetValue(values, index, scales);
  PutAltered(values, index, false);
}

std::string ScalesText(const std::vector<double>& scales) { return scales.empty() ? "0" : ToText(scales); }

}  // namespace zandrel
