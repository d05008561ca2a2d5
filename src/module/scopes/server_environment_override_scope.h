#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// Lets a tool run under other properties of the server environment than its request has, until the scope ends.
// Both operations are E_POINTER outside a server.
class ServerEnvironmentOverrideScope {
 public:
  ServerEnvironmentOverrideScope() = default;
  ServerEnvironmentOverrideScope(const ServerEnvironmentOverrideScope&) = delete;
  ServerEnvironmentOverrideScope& operator=(const ServerEnvironmentOverrideScope&) = delete;
  ~ServerEnvironmentOverrideScope();

  HRESULT Set(std::string_view name, const Variant& value);
  // Gives each property the value that it had before its first override, or removes it if it had none.
  HRESULT Restore();

 private:
  std::map<std::string, std::optional<Variant>, LessNoCase> earlier_values_;
};

}  // namespace zandrel
