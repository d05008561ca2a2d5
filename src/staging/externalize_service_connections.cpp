#include "staging/externalize_service_connections.h"

#include <memory>

#include "module/error_reporting.h"
#include "module/hosting/admin_connection.h"
#include "module/scoped_method_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "staging/swizzlers/geo_service_swizzlers.h"
#include "staging/swizzlers/image_service_swizzler.h"
#include "staging/swizzlers/map_service_swizzler.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceName{0, "serviceName"};
constexpr ParameterPosition kServiceType{1, "serviceType"};
constexpr ParameterPosition kServiceFolder{2, "serviceFolder"};
constexpr ParameterPosition kOptions{3, "options"};
constexpr ParameterPosition kOutcome{4, "outcome"};

constexpr ServerLogger kLog{"ExternalizeServiceConnections.Execute"};
constexpr ServerLogger kSwizzlerLog{"ExternalizeConnections"};
constexpr LogCode kExternalizeScope{106601};

// The swizzler of a service type, by its name in any case; null for a type without one.
std::unique_ptr<ISwizzleService> MakeSwizzler(std::string_view type, const ServerAdmin& admin) {
  if (EqualsNoCase(type, "MapServer")) return std::make_unique<MapServiceSwizzler>(admin);
  if (EqualsNoCase(type, "GeoDataServer")) return std::make_unique<GeoDataServiceSwizzler>(admin);
  if (EqualsNoCase(type, "GeocodeServer")) return std::make_unique<GeocodeServiceSwizzler>(admin);
  if (EqualsNoCase(type, "GlobeServer")) return std::make_unique<GlobeServiceSwizzler>(admin);
  if (EqualsNoCase(type, "ImageServer")) return std::make_unique<ImageServiceSwizzler>(admin);
  if (EqualsNoCase(type, "SceneServer")) return std::make_unique<SceneServiceSwizzler>(admin);
  return nullptr;
}

bool HasSwizzler(std::string_view type) {
  for (const std::string_view known :
       {"MapServer", "GeoDataServer", "GeocodeServer", "GlobeServer", "ImageServer", "SceneServer"}) {
    if (EqualsNoCase(type, known)) return true;
  }
  return false;
}

HRESULT ExternalizeWithSwizzler(const JsonObject* options, const ServerAdmin& admin,
                                ServiceConfiguration& configuration, std::optional<JsonObject>& result) {
  const ScopedMethodLogger scope(kSwizzlerLog, ScopedMethodLogger::Line{kExternalizeScope, "ExternalizeConnections"},
                                 {kExternalizeScope, "ExternalizeConnections end"}, LogLevel::kProgress);
  if (!HasSwizzler(configuration.Type())) {
    MakeExternalizeResultJSON({.requested = true, .code = static_cast<int>(ExternalizeOutcome::kNoOpForServiceType)},
                              &result);
    return S_OK;
  }
  const std::unique_ptr<ISwizzleService> swizzler = MakeSwizzler(configuration.Type(), admin);
  if (!swizzler) return E_UNEXPECTED;
  return swizzler->Externalize(configuration, options, &result);
}

HRESULT ExternalizeConnections(const std::string& name, const std::string& type, const std::string& folder,
                               const JsonObject* options, std::optional<JsonObject>& result) {
  result.reset();
  ServerAdmin admin;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
  const std::string qualified = folder.empty() ? name : fmt::format("{}/{}", folder, name);
  bool exists = false;
  RETURN_IF_FAILED(admin.ServiceExists(qualified, type, exists));
  if (!exists) return Fail(E_FAIL, "{}", LoadString(StringId::kServiceNotFound));
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(admin.GetConfiguration(qualified, type, configuration));
  return ExternalizeWithSwizzler(options, admin, configuration, result);
}

}  // namespace

std::vector<ParameterDeclaration> GPExternalizeServiceConnections::Parameters() const {
  return {
      {.at = kServiceName, .display_name = StringId::kExternalizeServiceName},
      {.at = kServiceType, .display_name = StringId::kExternalizeServiceType},
      {.at = kServiceFolder, .display_name = StringId::kExternalizeServiceFolder, .use = kOptionalInput},
      {.at = kOptions, .display_name = StringId::kExternalizeOptions, .use = kOptionalInput},
      {.at = kOutcome, .display_name = StringId::kExternalizeOutcome, .use = kDerivedOutput},
  };
}

HRESULT GPExternalizeServiceConnections::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&,
                                             IGPMessages& messages) {
  const std::string name = GetTextValue(values, kServiceName);
  const std::string type = GetTextValue(values, kServiceType);
  const std::string folder = GetTextValue(values, kServiceFolder);
  const std::string options_text = GetTextValue(values, kOptions);
  std::optional<JsonObject> options;
  if (!options_text.empty()) {
    options.emplace();
    if (FAILED(JsonObject::Parse(options_text, *options))) {
      ClearErrorInfo();
      messages.AddError(Message::kExecutionFailed, LoadString(StringId::kInvalidOptions));
      return E_FAIL;
    }
  }
  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep,
                  FormatString(StringId::kExternalizeInputs, name, type, folder, options_text));

  std::optional<JsonObject> result;
  if (const HRESULT hr = ExternalizeConnections(name, type, folder, options ? &*options : nullptr, result);
      FAILED(hr)) {
    std::string text = GetErrorDescription();
    if (text.empty()) text = "Internal server error";
    kLog.Error("{}", text);
    messages.AddError(Message::kServiceToolFailed, text);
    ClearErrorInfo();
    return hr;
  }
  SetValue(values, kOutcome, result ? result->ToString() : std::string());
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
