#include "caching/jobs/client/client_parameters.h"

#include "caching/jobs/client/input_service.h"
#include "caching/jobs/master/parameters.h"
#include "module/parameter_controls.h"

namespace zandrel::ClientParameter {

ParameterDeclaration Service() {
  return {
      .at = kInputService, .display_name = StringId::kInputService, .type = GPDataType::kService, .display_order = 0};
}

ParameterDeclaration InstanceCount(ParameterPosition at, std::optional<int> order) {
  return {.at = at,
          .display_name = StringId::kCachingInstances,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kLong,
          .display_order = order};
}

ParameterDeclaration ScaleChoices(ParameterPosition at, StringId display_name, ParameterUse use, int order) {
  return {.at = at,
          .display_name = display_name,
          .use = use,
          .type = GPDataType::kDoubleList,
          .display_order = order,
          .control_class = kListControl};
}

ParameterDeclaration Extent(ParameterPosition at, StringId display_name, int order) {
  ParameterDeclaration extent = CachingParameter::Extent(at, display_name, order);
  extent.category = StringId::kAreaOfInterestEnvelope;
  return extent;
}

ParameterDeclaration OutJobUrl(ParameterPosition at) {
  return {.at = at, .display_name = StringId::kOutputServiceUrl, .use = ParameterUse::kDerivedOutput};
}

}  // namespace zandrel::ClientParameter
