#include "portal/tools/sign_in_to_portal.h"

#include "platform/client/portal/portal_connection.h"
#include "platform/framework/text/url.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kUsername{0, "username"};
constexpr ParameterPosition kPassword{1, "password"};
constexpr ParameterPosition kPortalUrl{2, "portal_url"};
constexpr ParameterPosition kSucceeded{3, "out_results"};

constexpr std::string_view kHowToChoose = "Set the environment variable ZANDREL_PORTAL to the portal's URL.";

bool NeedsNoCredentials(const PortalConnection& portal) {
  return !portal.IsSignedIn() && portal.Authentication() == PortalAuthentication::kIntegrated;
}

// Credentials go to the active portal only, so a URL that names another one must not seem to be obeyed.
std::optional<std::string> FaultOfPortalUrl(const std::string& url, const PortalConnection& portal) {
  if (portal.ActivePortalUrl().empty()) return fmt::format("There is no active portal. {}", kHowToChoose);
  if (!IsUrl(url)) return LoadString(StringId::kInvalidPortalUrl);
  if (IsSameUrl(url, portal.ActivePortalUrl())) return std::nullopt;
  return fmt::format("The active portal is {}. {}", portal.ActivePortalUrl(), kHowToChoose);
}

HRESULT SignIn(PortalConnection& portal, IArray& values, IGPMessages& messages) {
  const bool without_credentials = NeedsNoCredentials(portal);
  RETURN_IF_FAILED(portal.SignOut());
  const HRESULT hr = without_credentials
                         ? portal.SignIn()
                         : portal.SignIn(GetTextValue(values, kUsername), GetTextValue(values, kPassword));
  if (FAILED(hr)) {
    messages.AddError(hr, DescribeFailure(hr));
    return hr;
  }
  messages.AddMessage(FormatString(StringId::kSignedIn, portal.ActivePortalUrl()));
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPSignInToPortal::Parameters() const {
  const PortalConnection portal;
  return {
      {.at = kUsername, .display_name = StringId::kUsername},
      {.at = kPassword, .display_name = StringId::kPassword, .type = GPDataType::kHiddenString},
      {.at = kPortalUrl,
       .display_name = StringId::kPortal,
       .value = portal.ActivePortalUrl(),
       .domain = MakeValueListDomain(portal.KnownPortals())},
      {.at = kSucceeded,
       .display_name = StringId::kToolSucceeded,
       .use = kDerivedOutput,
       .type = GPDataType::kBoolean,
       .value = false},
  };
}

HRESULT GPSignInToPortal::UpdateParameters(IArray& values, IGPEnvironmentManager&) {
  const PortalConnection portal;
  EnableParameter(values, kPortalUrl, false);
  PutDomain(values, kPortalUrl, MakeValueListDomain(portal.KnownPortals()));
  if (NeedsNoCredentials(portal)) {
    EnableParameter(values, kUsername, false);
    EnableParameter(values, kPassword, false);
    SetValue(values, kUsername, portal.UserName());
  }
  return S_OK;
}

HRESULT GPSignInToPortal::UpdateMessages(IArray& values, IGPEnvironmentManager&, IGPMessages& messages) {
  const PortalConnection portal;
  messages.ClearParameter(kPortalUrl);
  if (portal.IsSignedIn()) {
    for (const ParameterPosition index : {kUsername, kPassword, kPortalUrl})
      SetWarningParameter(messages, index, Message::kAlreadySignedIn);
  } else if (NeedsNoCredentials(portal)) {
    messages.ClearParameter(kUsername);
    messages.ClearParameter(kPassword);
  }
  // A URL that will not do outweighs the warning.
  if (const auto fault = FaultOfPortalUrl(GetTextValue(values, kPortalUrl), portal)) {
    messages.ClearParameter(kPortalUrl);
    SetBadParameter(messages, kPortalUrl, GPMessage{.text = *fault});
  }
  return S_OK;
}

HRESULT GPSignInToPortal::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  PortalConnection portal;
  if (portal.ActivePortalUrl().empty()) return Fail(E_FAIL, "There is no active portal. {}", kHowToChoose);
  if (portal.IsSignedIn()) {
    messages.AddWarning(Message::kAlreadySignedIn);
  } else {
    RETURN_IF_FAILED(SignIn(portal, values, messages));
  }
  SetValue(values, kSucceeded, true);
  return S_OK;
}

}  // namespace zandrel
