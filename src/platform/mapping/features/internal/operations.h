#pragma once

#include "platform/mapping/features/internal/feature_request.h"

// What a feature server can be asked to do. None commits the request.
namespace zandrel {

HRESULT ApplyEdits(FeatureRequest& request, JsonObject& answer);
HRESULT Calculate(FeatureRequest& request, JsonObject& answer);

HRESULT CreateReplica(FeatureRequest& request, JsonObject& answer);
HRESULT ExtractChanges(FeatureRequest& request, JsonObject& answer);
HRESULT SynchronizeReplica(FeatureRequest& request, JsonObject& answer);

}  // namespace zandrel
