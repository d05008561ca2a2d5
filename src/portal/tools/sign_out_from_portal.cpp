/*
 * Signs the host out of its active portal, reports which one it left, and sets the single output
 * to true only after the sign-out succeeded.
 */
#include "portal/tools/sign_out_from_portal.h"

#include "platform/client/portal/portal_connection.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kSucceeded{0, "out_results"};

}  // namespace

std::vector<ParameterDeclaration> GPSignOutFromPortal::Parameters() const {
  return {
      {.at = kSucceeded,
       .display_name = StringId::kToolSucceeded,
       .use = kDerivedOutput,
       .type = GPDataType::kBoolean,
       .value = false},
  };
}

HRESULT GPSignOutFromPortal::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  PortalConnection portal;
  // Read before signing out, because the message below must name the portal that was left.
  const std::string name = portal.ActivePortalUrl();
  RETURN_IF_FAILED(portal.SignOut());
  if (!name.empty()) messages.AddMessage(FormatString(StringId::kSigningOut, name));
  SetValue(values, kSucceeded, true);
  return S_OK;
}

}  // namespace zandrel
