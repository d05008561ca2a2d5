#include "publishing/mapservice/definition/view_info.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel::OverwrittenServiceViews {
namespace {

constexpr ServerLogger kSaveLog{"SDMapServicePublisher.SaveOverwrittenSvcViewInfo"};
constexpr ServerLogger kSetLog{"SDMapServicePublisher.SetOverwrittenSvcInfo"};
constexpr ServerLogger kFindLog{"SDMapServicePublisher.FindDestLayerById"};

constexpr std::string_view kLists[] = {"layers", "tables"};

void CopyBool(const JsonObject& from, JsonObject& to, std::string_view key) {
  if (const std::optional<bool> value = from[key].AsBool()) to.Set(key, *value);
}

}  // namespace

HRESULT CopyJsonArray(JsonObject& target, std::string_view key, const JsonArray& array) {
  JsonArray copy;
  RETURN_IF_FAILED(JsonArray::Parse(array.ToString(), copy));
  target.Set(key, copy);
  return S_OK;
}

HRESULT SaveOverwrittenSvcViewInfo(const JsonObject& existing_configuration, std::optional<JsonObject>& saved) {
  const std::optional<JsonObject> properties = existing_configuration["jsonProperties"].AsObject();
  if (!properties) return Fail(E_FAIL, "The configuration of the overwritten service has no jsonProperties.");
  if (!(*properties)["hasViews"].AsBool().value_or(false)) {
    kSaveLog.Detail("No-op: the service doesn't have views.");
    return S_FALSE;
  }
  kSaveLog.Detail("Processing: the service has views.");
  JsonObject result{{"hasViews", true}};
  CopyBool(*properties, result, "sourceSchemaChangesAllowed");

  const std::optional<JsonArray> service_views = (*properties)["adminServiceInfo"]["serviceViews"].AsArray();
  if (!service_views) return Fail(E_FAIL, "The overwritten service has views, but no adminServiceInfo.serviceViews.");
  RETURN_IF_FAILED(CopyJsonArray(result, "serviceViews", *service_views));

  JsonArray layers;
  bool any_list = false;
  for (const std::string_view list : kLists) {
    const std::optional<JsonArray> existing = (*properties)[list].AsArray();
    if (!existing) continue;
    any_list = true;
    for (const JsonValue& element : *existing) {
      const std::optional<JsonObject> layer = element.AsObject();
      const std::optional<int> id = layer ? (*layer)["id"].AsInt() : std::nullopt;
      if (!id) return Fail(E_FAIL, "A layer of the overwritten service has no ID.");
      JsonObject entry{{"id", *id}};
      CopyBool(*layer, entry, "hasViews");
      CopyBool(*layer, entry, "sourceSchemaChangesAllowed");
      const std::optional<JsonObject> admin_info = (*layer)["adminLayerInfo"].AsObject();
      if (!admin_info) return Fail(E_FAIL, "The layer {} of the overwritten service has no adminLayerInfo.", *id);
      if (const std::optional<JsonArray> views = (*admin_info)["layerViews"].AsArray()) {
        RETURN_IF_FAILED(CopyJsonArray(entry, "layerViews", *views));
      }
      layers.Add(entry);
    }
  }
  if (!any_list) return Fail(E_FAIL, "The overwritten service lists no layers.");
  result.Set("layers", layers);
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    kSaveLog.Detail("Finished. Saved properties for overwritten service: {}", result.ToString());
  }
  saved = result;
  return S_OK;
}

HRESULT FindDestLayerById(const JsonObject& saved_layer, const JsonObject& definition,
                          std::optional<JsonObject>& found) {
  found.reset();
  const std::optional<int> id = saved_layer["id"].AsInt();
  if (!id) return Fail(E_FAIL, "A saved layer has no ID.");
  for (const std::string_view list : kLists) {
    for (const JsonValue& element : definition[list].Elements()) {
      std::optional<JsonObject> layer = element.AsObject();
      if (!layer) return Fail(E_FAIL, "An element of '{}' is no object.", list);
      if ((*layer)["id"].AsInt() == id) {
        found = layer;
        return S_OK;
      }
    }
  }
  kFindLog.Log(LogLevel::kProgress, LogCode::kStep,
               "Overwriting service: unable to find overwritten layer (id={}) in overwriting service.", *id);
  return S_FALSE;
}

HRESULT SetOverwrittenSvcInfo(const JsonObject& saved, JsonObject& definition) {
  definition.Set("hasViews", true);
  CopyBool(saved, definition, "sourceSchemaChangesAllowed");
  const std::optional<JsonArray> service_views = saved["serviceViews"].AsArray();
  if (!service_views) return Fail(E_FAIL, "The saved view information has no serviceViews.");
  std::optional<JsonObject> service_info = definition["adminServiceInfo"].AsObject();
  if (!service_info) return Fail(E_FAIL, "The new definition has no adminServiceInfo.");
  service_info->Set("serviceViews", *service_views);

  const std::optional<JsonArray> layers = saved["layers"].AsArray();
  if (!layers || !(definition["layers"].AsArray() || definition["tables"].AsArray())) {
    return Fail(E_FAIL, "The saved view information or the new definition has no layers.");
  }
  for (const JsonValue& element : *layers) {
    const std::optional<JsonObject> saved_layer = element.AsObject();
    if (!saved_layer) return Fail(E_FAIL, "A saved layer is no object.");
    std::optional<JsonObject> target;
    RETURN_IF_FAILED(FindDestLayerById(*saved_layer, definition, target));
    if (!target) continue;
    CopyBool(*saved_layer, *target, "hasViews");
    CopyBool(*saved_layer, *target, "sourceSchemaChangesAllowed");
    const std::optional<JsonArray> views = (*saved_layer)["layerViews"].AsArray();
    if (!views) continue;
    std::optional<JsonObject> admin_info = (*target)["adminLayerInfo"].AsObject();
    if (!admin_info)
      return Fail(E_FAIL, "The layer {} of the new definition has no adminLayerInfo.", (*target)["id"].Text());
    admin_info->Set("layerViews", *views);
  }
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    kSetLog.Detail("Finished. ZDS json with overwritten view info: {}", definition.ToString());
  }
  return S_OK;
}

}  // namespace zandrel::OverwrittenServiceViews
