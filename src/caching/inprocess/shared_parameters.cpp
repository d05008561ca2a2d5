#include "caching/inprocess/shared_parameters.h"

#include "caching/inprocess/parameter_indices.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {

std::vector<ParameterDeclaration> CookingToolParameters(const std::vector<ParameterDeclaration>& own) {
  using enum ParameterUse;
  std::vector<ParameterDeclaration> all{
      {.name = "server_name", .display_name = StringId::kHost, .display_order = 0},
      {.name = "object_name", .display_name = StringId::kMapServer, .display_order = 1},
      {.name = "data_frame", .display_name = StringId::kDataFrame, .display_order = 2},
  };
  all.insert(all.end(), own.begin(), own.end());
  all.push_back({.name = "out_server_name", .display_name = StringId::kOutputHost, .use = kDerivedOutput});
  all.push_back({.name = "out_object_name", .display_name = StringId::kOutputMapServer, .use = kDerivedOutput});
  return all;
}

HRESULT ReadServiceParameters(IArray& values, CookingPlan& plan) {
  plan.host = GetTextValue(values, service_param::kServerName);
  plan.service = GetTextValue(values, service_param::kObjectName);
  plan.data_frame = GetTextValue(values, service_param::kDataFrame);
  if (plan.host.empty() || plan.service.empty() || plan.data_frame.empty()) {
    return Fail(E_FAIL, "The server, the map service and the data frame must be named.");
  }
  return S_OK;
}

}  // namespace zandrel
