#include "caching/jobs/client/client_parameters.h"

#include "caching/jobs/master/parameters.h"
#include "module/parameter_controls.h"

namespace zandrel::ClientParameter {

ParameterDeclaration Service() {
  return {.name = "input_service",
          .display_name = StringId::kInputService,
          .type = GPDataType::kService,
          .display_order = 0};
}

ParameterDeclaration InstanceCount(std::optional<int> order) {
  return {.name = "num_of_caching_service_instances",
          .display_name = StringId::kCachingInstances,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kLong,
          .display_order = order};
}

ParameterDeclaration ScaleChoices(StringId display_name, ParameterUse use, int order) {
  return {.name = "scales",
          .display_name = display_name,
          .use = use,
          .type = GPDataType::kDoubleList,
          .display_order = order,
          .control_class = kListControl};
}

ParameterDeclaration Extent(std::string name, StringId display_name, int order) {
  ParameterDeclaration extent = CachingParameter::Extent(std::move(name), display_name, order);
  extent.category = StringId::kAreaOfInterestEnvelope;
  return extent;
}

ParameterDeclaration OutJobUrl() {
  return {.name = "out_job_url", .display_name = StringId::kOutputServiceUrl, .use = ParameterUse::kDerivedOutput};
}

}  // namespace zandrel::ClientParameter
