#include "staging/export_request.h"

#include <algorithm>

#include "module/error_reporting.h"
#include "platform/client/admin/server_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr std::string_view kExportableTypes[] = {ServiceType::kFeatureServer, "SceneServer",
                                                 ServiceType::kVectorTileServer, ServiceType::kMapServer};

constexpr std::pair<std::string_view, ExportFormatCode> kDataFormats[] = {
    {"shapefile", ExportFormatCode::kShapefile},
    {"csv", ExportFormatCode::kCsv},
    {"FileGeodatabase", ExportFormatCode::kFileGeodatabase},
    {"Scene Package", ExportFormatCode::kScenePackage},
    {"FeatureCollection", ExportFormatCode::kFeatureCollection},
    {"GeoJSON", ExportFormatCode::kGeoJson},
    {"Excel", ExportFormatCode::kExcel},
    {"GeoPackage", ExportFormatCode::kGeoPackage},
};

HRESULT InvalidArgument(StringId text) { return ZandrelHelper::SetErrorDescription(E_INVALIDARG, LoadString(text)); }

JsonValue MaskTokens(const JsonValue& value) {
  if (const std::optional<JsonObject> object = value.AsObject()) {
    JsonObject masked;
    for (const auto& [name, member] : *object) {
      masked.Set(name, EqualsNoCase(name, "exporterToken") ? JsonValue("*****") : MaskTokens(member));
    }
    return masked;
  }
  if (const std::optional<JsonArray> array = value.AsArray()) {
    JsonArray masked;
    for (const JsonValue& element : *array) masked.Add(MaskTokens(element));
    return masked;
  }
  return value;
}

}  // namespace

HRESULT ValidateExportRequest(std::string_view service_type, const JsonObject& options,
                              const ServiceConfiguration& configuration, bool& legacy_runtime) {
  legacy_runtime = false;
  const std::string provider = configuration.Provider();
  if (provider.empty()) return Fail(E_FAIL, "The service '{}' has no provider.", configuration.Name());
  if (configuration.IsHosted()) {
    if (EqualsNoCase(service_type, ServiceType::kFeatureServer)) return S_OK;
    return Fail(E_FAIL, "Hosted services that are not Feature Services are not supported for export.");
  }
  if (!EqualsNoCase(service_type, ServiceType::kMapServer)) {
    return Fail(E_FAIL, "Non-Hosted, Non-Map services not supported.");
  }
  if (!EqualsNoCase(options["format"].Text(), "sd")) {
    return Fail(E_FAIL, "Service is a map service, but export format is non-sd. Bad Format");
  }
  legacy_runtime = !EqualsNoCase(provider, "Corvane11") && !EqualsNoCase(provider, "Plexa");
  return S_OK;
}

HRESULT GetExportFormat(std::string_view service_type, const JsonObject& options, ExportFormatCode& format) {
  if (std::ranges::none_of(kExportableTypes, [&](std::string_view type) { return EqualsNoCase(type, service_type); })) {
    return InvalidArgument(StringId::kUnsupportedServiceType);
  }
  if (!options["dataOnly"].IsBoolean()) return InvalidArgument(StringId::kDataOnlyFlagMissing);
  if (options["dataOnly"] == JsonValue(false)) {
    format = ExportFormatCode::kServiceDefinition;
    return S_OK;
  }

  const std::string name = options["dataFormat"].Text();
  if (name.empty()) return InvalidArgument(StringId::kExportFormatMissing);
  for (const auto& [keyword, code] : kDataFormats) {
    if (!EqualsNoCase(keyword, name)) continue;
    format = code;
    return S_OK;
  }
  return InvalidArgument(StringId::kExportFormatInvalid);
}

std::string OptionsWithoutToken(const JsonObject& options) { return MaskTokens(options).ToString(); }

}  // namespace zandrel
