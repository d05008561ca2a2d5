#pragma once

#include <string>
#include <string_view>

// A cache whose files lie on a plain web server. They are fetched with `RestConnection::Download`.
namespace zandrel::CacheUtils {

// The URL of the folder that holds "conf.xml". Either name may be empty, or have several parts.
std::string ComputeCacheURL4WebTileServer(std::string_view bundle_url, std::string_view folder,
                                          std::string_view sub_folder);

}  // namespace zandrel::CacheUtils
