#pragma once

#include <optional>

#include "platform/framework/data/json.h"

namespace zandrel {

// What an externalizing of a service's connections came to.
enum class ExternalizeOutcome : int {
  kExternalized = 0,        // At least one enterprise-geodatabase connection was rewritten.
  kNothingUpdated = 1,      // None needed it.
  kNoOpForServiceType = 2,  // The service's type has none to rewrite.
};

struct ExternalizeResult {
  bool requested = false;
  int code = static_cast<int>(ExternalizeOutcome::kNothingUpdated);
};

// {"result": "egdbConnsExternalized" | "noEgdbConnsUpdated" | "noOpForServiceType"}, and "" for any other code.
// Nothing unless an externalizing was requested.
void MakeExternalizeResultJSON(const ExternalizeResult& record, std::optional<JsonObject>* result);

}  // namespace zandrel
