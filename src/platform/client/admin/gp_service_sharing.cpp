/*
 * Judges from the portal's description of its signed-in user whether that user may publish
 * geoprocessing services. An empty name or a failed request gives false.
 */
#include "platform/client/admin/gp_service_sharing.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"

namespace zandrel::ServiceUtilities {

bool CanShareGPServer(const ServerAdmin& admin, std::string_view /*url*/, std::string_view user_name) {
  const PreservedErrorInfo preserved;
  JsonObject self;
  if (user_name.empty() || FAILED(admin.GetPortalProperties(self))) return false;
  const JsonValue& user = self["user"];
  // The privileges read below are those of the signed-in user, so they count only when that user
  // is `user_name`.
  if (!EqualsNoCase(user["username"].Text(), user_name)) return false;
  return std::ranges::any_of(user["privileges"].Elements(), [](const JsonValue& privilege) {
    return privilege.Text() == kPublishGPServicesPrivilege;
  });
}

}  // namespace zandrel::ServiceUtilities
