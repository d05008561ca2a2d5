#pragma once

#include <functional>
#include <optional>

#include "platform/mapping/features/internal/feature_request.h"

namespace zandrel {

struct EditOptions {
  bool all_or_nothing = true;   // The first refused edit fails the request. Otherwise it is only reported.
  bool use_global_ids = false;  // Rows are named by GlobalID, and an added one keeps that which it brings.
  // The edits may have arrived before: adding a row that is there updates it, and deleting one that is gone succeeds.
  bool repeatable = false;
  // Called before each change, with the row's object ID if it is an update.
  std::function<HRESULT(std::optional<int64_t> updated_row)> before_change;
};

// Applies the "adds", "updates" and "deletes" of `edits`, in that order, and sets "addResults", "updateResults" and
// "deleteResults" in `results`. A refused edit leaves nothing behind.
HRESULT EditLayer(FeatureRequest& request, const ServedLayer& layer, const EditOptions& options,
                  const JsonObject& edits, JsonObject& results);

}  // namespace zandrel
