#include "portal/publishing/published_services.h"

#include <fmt/core.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::PortalUtils {

HRESULT MakeAdminServiceUrl(std::string_view service_url, std::string& admin_url) {
  const size_t found = FindNoCase(service_url, "/rest/services/");
  if (found == std::string_view::npos) return Fail(E_FAIL, "The URL is not that of a service.");
  const size_t after_rest = found + std::string_view("/rest/").size();
  admin_url = fmt::format("{}admin/{}", service_url.substr(0, after_rest), service_url.substr(after_rest));
  return S_OK;
}

}  // namespace zandrel::PortalUtils
