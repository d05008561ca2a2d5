/*
 * Holds what the cooking tools have in common: the frame around each tool's parameter list, and
 * the reading of the three parameters that name the data frame to cook.
 */
#include "caching/inprocess/shared_parameters.h"

#include "caching/inprocess/parameter_indices.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {

std::vector<ParameterDeclaration> CookingToolParameters(const std::vector<ParameterDeclaration>& own,
                                                        ParameterPosition out_server, ParameterPosition out_object) {
  using enum ParameterUse;
  using namespace service_param;
  std::vector<ParameterDeclaration> all{
      {.at = kServerName, .display_name = StringId::kHost, .display_order = 0},
      {.at = kObjectName, .display_name = StringId::kMapServer, .display_order = 1},
      {.at = kDataFrame, .display_name = StringId::kDataFrame, .display_order = 2},
  };
  // Nothing is sorted or checked here, so `own` must already be in order of position, starting at
  // 3.
  all.insert(all.end(), own.begin(), own.end());
  all.push_back({.at = out_server, .display_name = StringId::kOutputHost, .use = kDerivedOutput});
  all.push_back({.at = out_object, .display_name = StringId::kOutputMapServer, .use = kDerivedOutput});
  return all;
}

HRESULT ReadServiceParameters(IArray& values, CookingPlan& plan) {
  plan.host = GetTextValue(values, service_param::kServerName);
  plan.service = GetTextValue(values, service_param::kObjectName);
  plan.data_frame = GetTextValue(values, service_param::kDataFrame);
  // The plan has been written by now, so after a failure it holds whichever names were given. One
  // empty name is enough to fail.
  if (plan.host.empty() || plan.service.empty() || plan.data_frame.empty()) {
    return Fail(E_FAIL, "The server, the map service and the data frame must be named.");
  }
  return S_OK;
}

}  // namespace zandrel
