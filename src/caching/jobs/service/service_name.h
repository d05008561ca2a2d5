#pragma once

#include <string>
#include <string_view>

namespace zandrel {

// A service as the server's caching tools are told of it: "City/Roads:MapServer".
struct ServiceName {
  std::string name;  // With its folder.
  std::string type;

  // Splits at the first colon. Without one, both parts are the whole text.
  static ServiceName Parse(std::string_view text);
  std::string Text() const { return name + ':' + type; }

  // Every other type is cached as a map service is.
  bool IsImageService() const;

  // The service's folder in a cache directory: "City_Roads", or for an image service "City/Ortho_ImageServer".
  std::string CacheFolderName() const;
  // "City_Roads".
  std::string FlatName() const;
};

}  // namespace zandrel
