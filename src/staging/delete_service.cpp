#include "staging/delete_service.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceName{0, "serviceName"};
constexpr ParameterPosition kServiceType{1, "serviceType"};
constexpr ParameterPosition kServiceFolder{2, "serviceFolder"};
constexpr ParameterPosition kDeleteOptions{3, "deleteOptions"};
constexpr ParameterPosition kDeleteResults{4, "deleteResults"};

}  // namespace

std::vector<ParameterDeclaration> GPDeleteService::Parameters() const {
  return {
      {.at = kServiceName, .display_name = StringId::kDeleteServiceName},
      {.at = kServiceType, .display_name = StringId::kDeleteServiceType},
      {.at = kServiceFolder, .display_name = StringId::kDeleteServiceFolder, .use = kOptionalInput},
      {.at = kDeleteOptions, .display_name = StringId::kDeleteServiceOptions, .use = kOptionalInput},
      {.at = kDeleteResults, .display_name = StringId::kDeleteServiceResults, .use = kDerivedOutput},
  };
}

// No description of its own: callers tell E_NOTIMPL by its code, and the host words it.
HRESULT GPDeleteService::Run(IArray&, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) { return E_NOTIMPL; }

}  // namespace zandrel
