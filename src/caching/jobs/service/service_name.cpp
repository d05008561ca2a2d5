/*
 * Splits a service's text into its name and type, and derives other forms of the name from them.
 */
#include "caching/jobs/service/service_name.h"

#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

ServiceName ServiceName::Parse(std::string_view text) {
  // Later colons stay in the type: "a:b:c" gives the name "a" and the type "b:c".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {std::string(text), std::string(text)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

bool ServiceName::IsImageService() const { return EqualsNoCase(type, "ImageServer"); }

std::string ServiceName::CacheFolderName() const { return CacheUtils::ServiceCacheFolderName(name, IsImageService()); }

std::string ServiceName::FlatName() const { return ReplaceAll(name, "/", "_"); }

}  // namespace zandrel
