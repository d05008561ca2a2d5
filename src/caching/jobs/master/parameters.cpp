#include "caching/jobs/master/parameters.h"

#include "module/parameter_controls.h"
#include "platform/geoprocessing/gp_environment.h"

namespace zandrel::CachingParameter {

ParameterDeclaration ServiceUrl() {
  return {.name = "service_url", .display_name = StringId::kInputServiceUrl, .display_order = 0};
}

ParameterDeclaration OutServiceUrl() {
  return {.name = "out_service_url", .display_name = StringId::kOutputServiceUrl, .use = ParameterUse::kDerivedOutput};
}

ParameterDeclaration ThreadCount(ParameterUse use, int order) {
  return {.name = "thread_count",
          .display_name = StringId::kCachingInstances,
          .use = use,
          .type = GPDataType::kLong,
          .display_order = order};
}

ParameterDeclaration UseLocalCacheDir(int order) {
  return {.name = "use_local_cache_dir",
          .display_name = StringId::kUseLocalCacheDirectory,
          .type = GPDataType::kBoolean,
          .value = true,
          .domain = MakeBooleanDomain("TRUE", "FALSE"),
          .display_order = order};
}

ParameterDeclaration Extent(std::string name, StringId display_name, int order) {
  return {.name = std::move(name),
          .display_name = display_name,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kExtent,
          .default_environment = std::string(GPEnvironment::kExtent),
          .display_order = order,
          .control_class = kExtentControl};
}

ParameterDeclaration AreaOfInterest(int order) {
  return {.name = "area_of_interest",
          .display_name = StringId::kAreaOfInterest,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kFeatureSet,
          .display_order = order};
}

ParameterDeclaration OutNumTiles() {
  return {.name = "out_num_tiles",
          .display_name = StringId::kOutputNumberOfTiles,
          .use = ParameterUse::kDerivedOutput,
          .type = GPDataType::kLong};
}

ParameterDeclaration OutNewSize() {
  return {.name = "out_new_size",
          .display_name = StringId::kNewSize,
          .use = ParameterUse::kDerivedOutput,
          .type = GPDataType::kDouble};
}

ParameterDeclaration OutCachePath() {
  return {.name = "out_cache_path", .display_name = StringId::kOutputCachePath, .use = ParameterUse::kDerivedOutput};
}

}  // namespace zandrel::CachingParameter
