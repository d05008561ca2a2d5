#include "staging/delete_service.h"

#include "platform/com/error_info.h"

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

HRESULT GPDeleteService::Run(IArray&, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) {
  return Fail(E_NOTIMPL, "Deleting a service is not provided by this tool; the server's administration deletes one.");
}

}  // namespace zandrel
