#include "module/scopes/server_environment_override_scope.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

template <class Change>
HRESULT ChangeProperties(Change change) {
  std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_POINTER, "There is no server environment: the tool does not run in a server.");
  change(environment->properties);
  SetServerEnvironment(std::move(environment));
  return S_OK;
}

}  // namespace

ServerEnvironmentOverrideScope::~ServerEnvironmentOverrideScope() {
  const PreservedErrorInfo preserved;
  IgnoreFailure(Restore());
}

HRESULT ServerEnvironmentOverrideScope::Set(std::string_view name, const Variant& value) {
  return ChangeProperties([&](PropertySet& properties) {
    const Variant* earlier = properties.Find(name);
    earlier_values_.try_emplace(std::string(name), earlier ? std::optional(*earlier) : std::nullopt);
    properties.Set(name, value);
  });
}

HRESULT ServerEnvironmentOverrideScope::Restore() {
  return ChangeProperties([&](PropertySet& properties) {
    for (const auto& [name, earlier] : std::exchange(earlier_values_, {})) {
      if (earlier) {
        properties.Set(name, *earlier);
      } else {
        properties.Remove(name);
      }
    }
  });
}

}  // namespace zandrel
