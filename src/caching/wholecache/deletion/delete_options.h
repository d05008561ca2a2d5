#pragma once

#include <optional>
#include <string_view>

#include "platform/framework/data/json.h"

namespace zandrel {

// {"serviceIsBeingDeleted": true, "serviceConfiguration": {"properties": {...}}}
struct DeleteOptions {
  bool service_is_being_deleted = false;
  // Stand in for those that the server holds. A service that is being deleted always has them.
  std::optional<JsonObject> properties;
};

// S_FALSE for an empty text.
HRESULT ReadDeleteOptions(std::string_view text, DeleteOptions& options);

}  // namespace zandrel
