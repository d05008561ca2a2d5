/*
 * Parses the JSON text into a flag and two lists of layer IDs. The values are gathered in a
 * separate object that is moved over this one at the end, so a failure at any step leaves the
 * earlier contents as they were.
 */
#include "platform/mapping/services/cdw_map_service_info.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"

namespace zandrel {

HRESULT CdwMapServiceInfo::FromJsonString(std::string_view text) {
  JsonObject json;
  if (FAILED(JsonObject::Parse(text, json))) return Fail(E_INVALIDARG, "The service information is no JSON object.");
  std::optional<bool> uses;
  std::optional<JsonArray> layers;
  if (FAILED(json.Read("usesCdwData", uses)) || FAILED(json.Read("layers", layers))) {
    return Fail(E_INVALIDARG, "The service information has members of the wrong kind.");
  }
  CdwMapServiceInfo read;
  read.uses_cdw_data_ = uses.value_or(false);
  for (const JsonValue& layer : layers.value_or(JsonArray())) {
    const std::optional<int> id = layer["id"].AsInt();
    if (!id) return Fail(E_INVALIDARG, "A layer of the service information has no ID.");
    // A layer that asks for both goes into both lists, which keep the order of the document.
    if (layer["createSnapshot"].AsBool().value_or(false)) read.snapshot_layers_.push_back(*id);
    if (layer["createMaterializedView"].AsBool().value_or(false)) read.view_layers_.push_back(*id);
  }
  *this = std::move(read);
  return S_OK;
}

}  // namespace zandrel
