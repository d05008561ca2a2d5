#pragma once

#include <optional>

#include "platform/framework/data/json.h"

// A hosted feature service can have views: other services that show its layers. Its configuration records them, and
// a new definition of the service knows nothing of them, so an overwrite carries them from the old configuration into
// the new one.
namespace zandrel::OverwrittenServiceViews {

// The view information of the configuration of the service being overwritten (the administrative resource, with
// "jsonProperties"): {"hasViews", "sourceSchemaChangesAllowed", "serviceViews", "layers": [{"id", "hasViews",
// "sourceSchemaChangesAllowed", "layerViews"}]}, the layers and tables in the order of the configuration. S_FALSE, and
// nothing saved, for a service without views; E_FAIL when the configuration is incomplete.
HRESULT SaveOverwrittenSvcViewInfo(const JsonObject& existing_configuration, std::optional<JsonObject>& saved);

// Writes saved view information into the `jsonProperties` of the new definition. A saved layer that the new definition
// lacks is logged and passed over.
HRESULT SetOverwrittenSvcInfo(const JsonObject& saved, JsonObject& definition);

// The layer or table of `definition` with the saved layer's "id"; S_FALSE and null when there is none.
HRESULT FindDestLayerById(const JsonObject& saved_layer, const JsonObject& definition,
                          std::optional<JsonObject>& found);

// Sets under `key` a copy of `array` that shares nothing with it.
HRESULT CopyJsonArray(JsonObject& target, std::string_view key, const JsonArray& array);

}  // namespace zandrel::OverwrittenServiceViews
