/*
 * Holds one server environment for the whole process, empty until it is set. A mutex guards each
 * access, and the getters return values rather than references, so callers need no lock of their
 * own.
 */
#include "platform/framework/settings/server_environment.h"

#include <mutex>

namespace zandrel {
namespace {

std::mutex environment_mutex;
std::optional<ServerEnvironment> current_environment;

}  // namespace

std::optional<ServerEnvironment> GetServerEnvironment() {
  const std::lock_guard lock(environment_mutex);
  return current_environment;
}

void SetServerEnvironment(std::optional<ServerEnvironment> environment) {
  const std::lock_guard lock(environment_mutex);
  current_environment = std::move(environment);
}

Variant GetServerProperty(std::string_view name) {
  const std::lock_guard lock(environment_mutex);
  // Cloned while the lock is held, since another thread may replace the environment as soon as it
  // is released.
  return current_environment ? current_environment->properties[name].Clone() : Variant();
}

}  // namespace zandrel
