/*
 * Adjusts the configuration of a map or feature service before the service is created.
 * FixConfiguration branches on the service type and edits manifest_config_, while
 * DeriveServerFSConfigFromHFSConfig works on the configuration held by manifest_ and, on its map
 * service branch, copies the result back into manifest_config_. HonorPreferSharedInstances and
 * ApplyXssFilter act on the configuration handed to them, guided by the server's properties. The
 * edits go through JsonObject handles, which share the JSON they were made from.
 */
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/staging_version.h"
#include "portal/publishing/service_definition_file.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

namespace zandrel {
namespace {

constexpr ServerLogger kFixLog{"SDMapServicePublisher::FixConfiguration"};
constexpr ServerLogger kDeriveLog{"SDMapServicePublisher.DeriveServerFSConfigFromHFSConfig"};
constexpr ServerLogger kTarrowindLog{"SDMapServicePublisher::GetTarrowindMapPath"};

// Versions of the definition format, by what they are compared with.
constexpr int kVersionWithoutCreator = 100;
constexpr int kFirstVersionWithSharedInstances = 205;

// The instance settings are numbers in a configuration, the provider a text.
void SetSetting(ServiceConfiguration& configuration, std::string_view name, int value) {
  // The temporary handle writes through to the configuration's own JSON; on a copy the setting
  // would be lost.
  JsonObject(configuration.Json()).Set(name, value);
}

// A server property that is a flag: true or false, or the text "true" or "false" in any case; none otherwise.
std::optional<bool> FlagProperty(const JsonObject& properties, std::string_view name) {
  const JsonValue& value = properties[name];
  // A real boolean wins over text. "TRUE" gives true, but "yes" gives none, which the callers
  // treat differently from an explicit false.
  if (const std::optional<bool> flag = value.AsBool()) return flag;
  if (EqualsNoCase(value.Text(), "true")) return true;
  if (EqualsNoCase(value.Text(), "false")) return false;
  return std::nullopt;
}

// Visits the extensions in their order, skipping those without a type name.
template <class Visit>
void ForEachExtension(ServiceConfiguration& configuration, Visit visit) {
  for (const JsonValue& element : configuration.Json()["extensions"].Elements()) {
    // The handle refers to the element inside the configuration, so a visitor that calls Set
    // changes the extension in place.
    std::optional<JsonObject> extension = element.AsObject();
    if (extension && !(*extension)["typeName"].Text().empty()) visit(*extension);
  }
}

}  // namespace

// Types other than FeatureServer and MapServer pass through unchanged. The type is compared
// without regard to case.
HRESULT SDMapServicePublisher::FixConfiguration() {
  kFixLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kFixLog.Tag());
  if (EqualsNoCase(service_.type, "FeatureServer")) {
    SetHostedFeatureServiceInstances();
    return S_OK;
  }
  if (EqualsNoCase(service_.type, "MapServer")) {
    constexpr ServerLogger kMapLog{"SDMapServicePublisher.FixMapConfiguration"};
    kMapLog.Log(LogLevel::kScope, LogCode{23844}, "Fixing the map service configuration.");
    // The flag is set before the portal check in FixHostedMapConfiguration, so it also applies to
    // services that were not published through the portal.
    if (service_.IsDataByValue() && !managed_egdb_) {
      constexpr ServerLogger kStaticLog{"SDMapServicePublisher.SetMapHasStaticData"};
      kStaticLog.Log(LogLevel::kScope, LogCode{23845}, "Setting the has static data configuration property.");
      manifest_config_.SetProperty("hasStaticData", true);
    }
    return FixHostedMapConfiguration();
  }
  kFixLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kFixLog.Tag());
  return S_OK;
}

// Zero for both settings means no running instance of its own on a node. Outside the portal the
// configuration keeps the numbers it came with.
void SDMapServicePublisher::SetHostedFeatureServiceInstances() {
  if (!Options().publishedThroughPortal) return;
  SetSetting(manifest_config_, "minInstancesPerNode", 0);
  SetSetting(manifest_config_, "maxInstancesPerNode", 0);
}

// An enabled FeatureServer extension settles the matter early with 0 to 1 instances; otherwise the
// provider decides whether the service is reduced to tiles.
HRESULT SDMapServicePublisher::FixHostedMapConfiguration() {
  if (!Options().publishedThroughPortal) return S_OK;
  ServiceConfiguration& configuration = manifest_config_;
  const std::optional<ServiceExtension> features = configuration.FindExtension("FeatureServer");
  if (features && features->enabled) {
    // Refused before the instance settings are written, so they are still the original ones on
    // failure.
    if (output_is_zds_) {
      return Fail(E_NOTIMPL, "Unable to publish map service + feature service, when feature service is going to ZDS.");
    }
    SetSetting(configuration, "minInstancesPerNode", 0);
    SetSetting(configuration, "maxInstancesPerNode", 1);
    SetSetting(configuration, "maxIdleTime", 1800);
    return S_OK;
  }

  // Tiles only.
  bool tiles_only = false;
  // A service whose provider is already "Plexa" keeps its instance settings and capabilities;
  // other providers, an empty one included, are reduced to tiles.
  if (!EqualsNoCase(configuration.Provider(), "Plexa")) {
    tiles_only = true;
    SetSetting(configuration, "minInstancesPerNode", 0);
    SetSetting(configuration, "maxInstancesPerNode", 0);
    JsonObject(configuration.Json()).Set("capabilities", "TilesOnly");
    const ManifestResource* resource = manifest_->FirstResource();
    // Without a resource, or with a package path that fails this test, the provider stays as it
    // was although the service still becomes tiles only.
    if (resource && PortalUtils::PathRootStartsWithP(resource->in_package_path)) {
      const std::string_view provider = is_tarrowind_ ? "Tiles" : "Corvane11";
      kFixLog.Detail("Setting provider to: {}", provider);
      JsonObject(configuration.Json()).Set("provider", provider);
    }
  }
  // With tiles_only true and wfsFromFeatures false, every extension that has a type name is
  // switched off. If either differs, just FeatureServer is.
  const bool disable_others = tiles_only && !Options().wfsFromFeatures;
  ForEachExtension(configuration, [&](JsonObject& extension) {
    if (EqualsNoCase(extension["typeName"].Text(), "FeatureServer") || disable_others) extension.Set("enabled", false);
  });
  return S_OK;
}

// For zds output the existing configuration stays and merely loses its extensions; otherwise a new
// one is built in its place.
HRESULT SDMapServicePublisher::DeriveServerFSConfigFromHFSConfig(bool output_is_zds) {
  if (output_is_zds) {
    kDeriveLog.Detail("OutFS is zdsFS: portalSD to be morphed into FS serverSD.");
    ServiceConfiguration* configuration = manifest_ ? manifest_->FirstConfiguration() : nullptr;
    if (!configuration) return Fail(E_UNEXPECTED, "The manifest has no service configuration.");
    JsonObject(configuration->Json()).Set("extensions", JsonArray());
    return S_OK;
  }
  kDeriveLog.Detail("OutFS is cvFS: portalSD to be morphed into MS+FS serverSD.");
  return ConvertToMapServiceWithFeatureService();
}

// Builds a map service configuration from that of the feature service. The top level takes over
// the service name and maxRecordCount, while the old capabilities and the full set of properties
// move into an enabled FeatureServer extension. The checks come first, so a manifest lacking a
// needed name or type is left unchanged.
HRESULT SDMapServicePublisher::ConvertToMapServiceWithFeatureService() {
  const ServiceConfiguration* old = manifest_ ? manifest_->FirstConfiguration() : nullptr;
  if (!old || old->ServiceName().empty() || old->Type().empty()) {
    return Fail(E_UNEXPECTED, "The manifest's service configuration has no name or type.");
  }
  const ManifestResource* resource = manifest_->FirstResource();
  if (!resource || resource->name.empty()) return Fail(E_UNEXPECTED, "The manifest's document has no name.");

  const JsonObject old_properties = old->Properties();
  JsonObject properties;
  if (old_properties.Has("maxRecordCount")) properties.Set("maxRecordCount", old_properties["maxRecordCount"]);
  JsonObject json{
      {"serviceName", old->ServiceName()}, {"type", "MapServer"}, {"capabilities", "Map"}, {"properties", properties}};
  bool is_cv = false;
  RETURN_IF_FAILED(IsCvFeatureService(is_cv));
  if (is_cv) {
    JsonObject server_properties;
    // A failed read does not stop publishing; the provider is then chosen from whatever properties
    // are at hand.
    if (quellmere_admin_) IgnoreFailure(GetServerProperties(server_properties));
    const std::optional<bool> prefer = FlagProperty(server_properties, "preferSharedInstances");
    // An empty optional does not equal false, so a server that states no preference gets "Plexa";
    // an explicit false is needed for "Corvane11".
    json.Set("provider", prefer == false ? "Corvane11" : "Plexa");
  }
  // The properties are cloned so that the extension does not share them with the old
  // configuration.
  const JsonObject feature_server{{"typeName", "FeatureServer"},
                                  {"enabled", true},
                                  {"capabilities", old->WebCapabilities()},
                                  {"properties", old_properties.Clone()}};
  json.Set("extensions", JsonArray{feature_server});
  // The folder is read from old before the assignment replaces the manifest's configurations; do
  // not use old after this line. The manifest ends up with exactly one configuration.
  manifest_->configurations = {ServiceConfiguration(old->Folder(), json)};
  manifest_config_ = manifest_->configurations.front();
  return S_OK;
}

// Prefers the mapped service configuration and falls back to manifest_config_. A value that is not
// text counts as absent: the result is S_FALSE, which RETURN_IF_FAILED lets through, and version
// is not written, so callers must check found.
HRESULT SDMapServicePublisher::GetSDCreatorVersion(bool& found, std::string& version) const {
  found = false;
  const ServiceConfiguration configuration = MappedServiceConfiguration().value_or(manifest_config_);
  const JsonValue& value = configuration.Json()["properties"]["SDCreatorVersion"];
  if (!value.IsString()) return S_FALSE;
  found = true;
  version = value.Text();
  return S_OK;
}

// Outside tarrowind a single enabled extension is enough to deny support. An extension whose
// "enabled" is missing or not a boolean counts as disabled.
HRESULT SDMapServicePublisher::SupportsSharedInstances(const ServiceConfiguration& configuration,
                                                       bool& supports) const {
  if (is_tarrowind_) {
    supports = true;
    return S_OK;
  }
  // This server registers no extension types of its own for map services, so none of them runs in shared instances.
  supports = true;
  for (const JsonValue& extension : configuration.Json()["extensions"].Elements()) {
    if (extension["enabled"].AsBool().value_or(false)) supports = false;
  }
  return S_OK;
}

// S_FALSE tells the caller that the preference was not applied, because the definition is recent
// enough, the service cannot share instances or the server states no preference.
HRESULT SDMapServicePublisher::HonorPreferSharedInstances(ServiceConfiguration& configuration) {
  bool found = false;
  std::string creator;
  RETURN_IF_FAILED(GetSDCreatorVersion(found, creator));
  // Without a creator version the definition counts as 100, which is below 205, so the server's
  // preference is consulted. A version of exactly 205 already leaves the configuration alone.
  const int version = found ? XmlNamespaceUtil::MapStringToServerVersion(creator) : kVersionWithoutCreator;
  if (version >= kFirstVersionWithSharedInstances) return S_FALSE;
  bool supports = false;
  RETURN_IF_FAILED(SupportsSharedInstances(configuration, supports));
  if (!supports) return S_FALSE;
  JsonObject properties;
  RETURN_IF_FAILED(GetServerProperties(properties));
  const std::optional<bool> prefer = FlagProperty(properties, "preferSharedInstances");
  if (!prefer) return S_FALSE;
  // A preference of false still returns S_OK but keeps the provider, unlike
  // ConvertToMapServiceWithFeatureService, which then picks "Corvane11".
  if (*prefer) JsonObject(configuration.Json()).Set("provider", "Plexa");
  return S_OK;
}

// Writes the server's filter rule to one of two places: the FeatureServer extension, or the zds
// definition when the output is zds and a definition exists. The extension receives a rule in
// either case, the definition only for inputOutput.
HRESULT SDMapServicePublisher::ApplyXssFilter(ServiceConfiguration& configuration) {
  if (!is_feature_service_) return S_OK;
  JsonObject properties;
  RETURN_IF_FAILED(GetServerProperties(properties));
  const std::string filter = properties["featureServiceXSSFilter"].Text();
  const bool input_output = EqualsNoCase(filter, "inputOutput");
  if (!output_is_zds_ || !zds_definition_) {
    std::optional<JsonObject> found;
    for (const JsonValue& extension : configuration.Json()["extensions"].Elements()) {
      // The loop runs to the end, so with several FeatureServer extensions the last one receives
      // the rule.
      if (EqualsNoCase(extension["typeName"].Text(), "FeatureServer")) found = extension.Members();
    }
    if (!found) return Fail(E_FAIL, "The configuration has no FeatureServer extension.");
    std::optional<JsonObject> extension_properties = (*found)["properties"].AsObject();
    if (!extension_properties) {
      extension_properties = JsonObject();
      // The new object is attached before it is filled; the rule set below reaches the
      // configuration because both refer to the same JSON.
      found->Set("properties", *extension_properties);
    }
    // "INPUTOUTPUT" on the server becomes "inputOutput" here; an absent or different value becomes
    // "input".
    extension_properties->Set("xssPreventionRule", input_output ? "inputOutput" : "input");
    return S_OK;
  }
  // With a different filter, the definition keeps whatever rule it already has.
  if (!input_output) return S_OK;
  std::optional<JsonObject> xss = (*zds_definition_)["xssPreventionInfo"].AsObject();
  if (!xss) {
    xss = JsonObject();
    zds_definition_->Set("xssPreventionInfo", *xss);
  }
  xss->Remove("xssPreventionRule");
  xss->Set("xssPreventionRule", "inputOutput");
  return S_OK;
}

// Expresses the document's path relative to the input folder and puts a placeholder in front. A
// document at "maps\city.msd" below that folder gives "${tolvarinput}/maps/city.msd". The
// placeholder is written literally and not expanded here. On failure tarrowind_path is not
// written.
HRESULT SDMapServicePublisher::GetTarrowindMapPath(const FileSystemPath& map_path, std::string& tarrowind_path) const {
  kTarrowindLog.Detail("mapPath: {}", map_path.Text());
  kTarrowindLog.Detail("inputFolder: {}", created_.input_folder.Text());
  std::string relative = GetRelativePath(map_path.Text(), created_.input_folder.Text());
  if (relative.empty()) {
    kTarrowindLog.Error("GetRelativePath failed.");
    return Fail(E_FAIL, "The document '{}' is not in the service's input folder.", map_path.Text());
  }
  relative = ReplaceAll(relative, "\\", "/");
  kTarrowindLog.Detail("relMsdPath: {}", relative);
  tarrowind_path = "${tolvarinput}/" + relative;
  kTarrowindLog.Detail("Computed tarrowind path: {}", tarrowind_path);
  return S_OK;
}

}  // namespace zandrel
