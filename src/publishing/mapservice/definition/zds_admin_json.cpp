#include "publishing/mapservice/definition/zds_admin_json.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/mapping/services/zds_definition.h"
#include "portal/publishing/masked_log.h"
#include "portal/publishing/spatial_details.h"

namespace zandrel {
namespace {

constexpr ServerLogger kGenerateLog{"SDMapServicePublisher::GenerateZDSAdminJson"};
constexpr ServerLogger kFSDefLog{"SDMapServicePublisher.GenerateFSDef"};
constexpr ServerLogger kCreateLog{"SDMapServicePublisher.GenerateFSDef.CreateZDSJson"};
constexpr ServerLogger kPostProcessLog{"SDMapServicePublisher.GenerateFSDef.PostProcessZDSJson"};
constexpr ServerLogger kUpdateLog{"SDMapServicePublisher.UpdateZDSConfigWithSDConfigProps"};
constexpr ServerLogger kCleanupLog{"SDMapServicePublisher.CleanupLayerDef"};

constexpr std::string_view kDefaultCapabilities = "Query,Editing";

ScopedMethodLogger::Line EndOf(std::string_view tag, LogCode code) { return {code, std::string(tag) + " End"}; }

}  // namespace

void ReplaceString(JsonObject& object, std::string_view key, std::string_view value) {
  object.Remove(key);
  object.Set(key, value);
}

void ReplaceBool(JsonObject& object, std::string_view key, bool value) {
  object.Remove(key);
  object.Set(key, value);
}

void ReplaceDouble(JsonObject& object, std::string_view key, double value) {
  object.Remove(key);
  object.Set(key, value);
}

std::string ZdsAdminJson::LoggableText(const JsonObject& document) {
  JsonObject copy = document.Clone();
  JsonObject database = copy["adminServiceInfo"]["database"].Members();
  if (database.Has("connectionAttributes")) database.Set("connectionAttributes", "*****");
  return MaskedForLog(JsonValue(copy));
}

std::string ZdsAdminJson::ConfigurationText(std::string_view name) const {
  return inputs_.configuration.Properties()[name].Text();
}

HRESULT ZdsAdminJson::Generate(std::string_view data_store_name, JsonObject& document) {
  kGenerateLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kGenerateLog.Tag());
  if (data_store_name.empty()) return Fail(E_UNEXPECTED, "The managed data store has no name.");
  JsonObject generated;
  RETURN_IF_FAILED(GenerateFSDef(data_store_name, generated));

  const std::optional<JsonArray> layers = generated["layers"].AsArray();
  if (!layers) {
    kGenerateLog.Warning("CleanupFSDef failed. Ignoring the failure.");
  } else {
    for (const JsonValue& element : *layers) {
      std::optional<JsonObject> layer = element.AsObject();
      if (layer) IgnoreFailure(CleanupLayerDef(*layer));
    }
  }
  document = generated;
  kGenerateLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kGenerateLog.Tag());
  return S_OK;
}

HRESULT ZdsAdminJson::GenerateFSDef(std::string_view data_store_name, JsonObject& document) {
  const ScopedMethodLogger scope(
      kFSDefLog, ScopedMethodLogger::Line{LogCode{23825}, "Generate scalable feature service definition starting"},
      {LogCode{23826}, "Generate scalable feature service definition ending"});
  document = {};
  if (!inputs_.servers.map_server) return Fail(E_FAIL, "Unexpected error: MS on Egdb is null.");
  const MapServerInfo* map = nullptr;
  if (FAILED(inputs_.servers.map_server->GetServerInfo("", map))) return E_FAIL;
  if (!inputs_.manifest) return Fail(E_UNEXPECTED, "The service definition has no manifest.");
  if (!inputs_.servers.feature_server) return Fail(E_FAIL, "Unexpected error: FS on Egdb is null.");

  JsonObject generated;
  {
    const ScopedMethodLogger create(kCreateLog, std::nullopt, EndOf(kCreateLog.Tag(), LogCode{23867}));
    const HRESULT hr =
        ZdsDefinitionGenerator(*inputs_.servers.map_server, *inputs_.manifest, *inputs_.servers.feature_server)
            .CreateZDSAsJSON(generated);
    if (FAILED(hr)) return Fail(hr, "Failed to generate the service definition for the ZDS feature service.");
  }
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    kFSDefLog.Detail("zdsPublisher's FSDefinitionJson to pub MTZDS service: {}", LoggableText(generated));
  }
  RETURN_IF_FAILED(UpdateZDSConfigWithSDConfigProps(generated));

  const ScopedMethodLogger post(kPostProcessLog, std::nullopt, EndOf(kPostProcessLog.Tag(), LogCode{23869}));
  const std::optional<JsonObject> service_info = generated["adminServiceInfo"].AsObject();
  const std::optional<JsonObject> database = service_info ? (*service_info)["database"].AsObject() : std::nullopt;
  if (!database) return Fail(E_UNEXPECTED, "The generated definition has no adminServiceInfo.database object.");
  JsonObject target = *database;
  target.Remove("connectionAttributes");
  std::optional<JsonObject> datasource = target["datasource"].AsObject();
  if (datasource) {
    datasource->Remove("name");
  } else {
    datasource = JsonObject();
    target.Set("datasource", *datasource);
  }
  datasource->Set("name", data_store_name);

  JsonArray transformations;
  RETURN_IF_FAILED(PortalUtils::GetGeoTransformations(map->map.datum_transformations, transformations));
  generated.Set("datumTransformations", transformations);
  kPostProcessLog.Log(LogLevel::kScope, LogCode{23840}, "zdsPublisher's FSDefinitionJson to pub MTZDS service: {}",
                      LoggableText(generated));
  document = generated;
  return S_OK;
}

HRESULT ZdsAdminJson::UpdateZDSConfigWithSDConfigProps(JsonObject& document) {
  const ScopedMethodLogger scope(kUpdateLog, std::nullopt, EndOf(kUpdateLog.Tag(), LogCode{23868}));
  ZDefaults z_defaults;
  RETURN_IF_FAILED(GetZDefaults(z_defaults));

  const std::string allow_text = ConfigurationText("allowUpdateWithoutMValues");
  bool allow_without_m = EqualsNoCase(allow_text, "true");
  if (allow_text.empty()) {
    kUpdateLog.Detail("allowUpdateWithoutMValues not found in manifest. Assigning true for hosted feature service.");
    allow_without_m = true;
  }
  const bool is_ferrow_service = EqualsNoCase(ConfigurationText("isFerrowService"), "true");
  if (web_capabilities_.empty()) web_capabilities_ = kDefaultCapabilities;

  const auto apply = [&](JsonObject& object) {
    ReplaceString(object, "capabilities", web_capabilities_);
    if (z_defaults.enable) ReplaceBool(object, "enableZDefaults", *z_defaults.enable);
    if (z_defaults.value) ReplaceDouble(object, "zDefault", *z_defaults.value);
    ReplaceBool(object, "allowUpdateWithoutMValues", allow_without_m);
  };
  apply(document);
  if (is_ferrow_service) ReplaceBool(document, "isFerrowService", true);
  document.Remove("preferredTimeReference");
  if (inputs_.preferred_time_reference) {
    document.Set("preferredTimeReference", TimeReferenceToJson(*inputs_.preferred_time_reference));
  }

  const std::optional<JsonArray> layers = document["layers"].AsArray();
  if (!layers) return Fail(E_UNEXPECTED, "The feature service definition has no layers.");
  for (const JsonValue& element : *layers) {
    std::optional<JsonObject> layer = element.AsObject();
    if (layer) apply(*layer);
  }
  return S_OK;
}

HRESULT ZdsAdminJson::GetZDefaults(ZDefaults& z_defaults) const {
  z_defaults = {};
  if (!inputs_.configuration.Json()["properties"].AsObject()) {
    return Fail(E_FAIL, "The service configuration has no properties.");
  }
  const std::string enable = ConfigurationText("enableZDefaults");
  if (!enable.empty()) z_defaults.enable = EqualsNoCase(enable, "true");
  const std::string value = ConfigurationText("zDefaultValue");
  if (!value.empty()) {
    const std::optional<double> number = ParseDouble(value);
    if (!number) return Fail(E_INVALIDARG, "The zDefaultValue '{}' is not a number.", value);
    z_defaults.value = *number;
  }
  return S_OK;
}

JsonObject ZdsAdminJson::TimeReferenceToJson(const TimeReference& reference) {
  return {{"timeZone", reference.time_zone}, {"respectsDaylightSaving", reference.respects_daylight_saving}};
}

HRESULT ZdsAdminJson::CleanupLayerDef(JsonObject& layer) const {
  const std::string layer_name = layer["name"].Text();
  const std::optional<JsonArray> fields = layer["fields"].AsArray();
  if (!fields) return Fail(E_INVALIDARG, "The layer '{}' has no fields.", layer_name);

  for (const JsonValue& element : layer["templates"].Elements()) {
    const std::string template_name = element["name"].Text();
    std::optional<JsonObject> attributes = element["prototype"]["attributes"].AsObject();
    if (!attributes) continue;
    std::vector<std::string> unmatched;
    for (const auto& [name, value] : *attributes) {
      if (FindFieldByName(*fields, name)) continue;
      unmatched.push_back(name);
      kCleanupLog.Detail("unmatched attribute: '{}', template '{}' of layer '{}'", name, template_name, layer_name);
    }
    for (const std::string& name : unmatched) {
      attributes->Remove(name);
      kCleanupLog.Detail("template attribute removed: '{}', template '{}' of layer '{}'", name, template_name,
                         layer_name);
    }
  }
  return UnqualifyFieldNames(*fields);
}

bool ZdsAdminJson::FindFieldByName(const JsonArray& fields, std::string_view name) {
  for (const JsonValue& field : fields) {
    const std::string field_name = field["name"].Text();
    if (!field_name.empty() && EqualsNoCase(field_name, name)) return true;
  }
  return false;
}

HRESULT ZdsAdminJson::UnqualifyFieldNames(const JsonArray& fields) const {
  if (!inputs_.managed_workspace) return Fail(E_FAIL, "There is no connection to the managed store.");
  for (const JsonValue& element : fields) {
    std::optional<JsonObject> field = element.AsObject();
    if (!field) continue;
    for (const std::string_view key : {"name", "alias", "modelName"}) {
      const std::string text = (*field)[key].Text();
      if (text.empty()) continue;
      const NameParts parts = ParseColumnName(text);
      if (!parts.database.empty()) ReplaceString(*field, key, parts.column);
    }
  }
  return S_OK;
}

}  // namespace zandrel
