/*
 * Finds which authority in PROJ's database defines a coordinate system under the latest code of a
 * SpatialReference, and names it as authority and code. EPSG is asked first; then the database's
 * authorities are tried in the order PROJ lists them, and the first match wins.
 */
#include "platform/geometry/authority.h"

#include <fmt/core.h>
#include <proj.h>

#include <memory>

namespace zandrel {
namespace {

bool HasCode(PJ_CONTEXT* context, const char* authority, const std::string& code) {
  const std::unique_ptr<PJ, decltype(&proj_destroy)> system(
      proj_create_from_database(context, authority, code.c_str(), PJ_CATEGORY_CRS, 0, nullptr), proj_destroy);
  return system != nullptr;
}

}  // namespace

std::string AuthorityIdentifier(const SpatialReference& reference) {
  if (reference.LatestWkid() <= 0) return {};
  const std::string code = std::to_string(reference.LatestWkid());
  const std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(proj_context_create(),
                                                                             proj_context_destroy);
  // A miss is an ordinary answer here, so logging is turned off before the first lookup.
  proj_log_level(context.get(), PJ_LOG_NONE);
  if (HasCode(context.get(), "EPSG", code)) return "EPSG:" + code;

  const std::unique_ptr<char*, decltype(&proj_string_list_destroy)> authorities(
      proj_get_authorities_from_database(context.get()), proj_string_list_destroy);
  for (char** authority = authorities.get(); authority && *authority; ++authority) {
    if (HasCode(context.get(), *authority, code)) return fmt::format("{}:{}", *authority, code);
  }
  return {};
}

}  // namespace zandrel
