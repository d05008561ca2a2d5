#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/stocktools/time_zone.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"SDMapServicePublisher.CacheManifestValuesForFeatureService"};
constexpr Duration kReplicaRequestTimeout = std::chrono::seconds(300);
constexpr Duration kReplicaRetryPause = std::chrono::milliseconds(10000);

void Note(std::string_view text) { kLog.Log(LogLevel::kScope, LogCode::kStep, "{}", text); }

// Reads and removes two configuration properties; false when either is missing.
bool TakeProperties(ServiceConfiguration& configuration, std::string_view first, std::string_view second,
                    std::string& first_value, std::string& second_value) {
  const JsonObject properties = configuration.Properties();
  if (!properties[first].IsString() || !properties[second].IsString()) return false;
  first_value = properties[first].Text();
  second_value = properties[second].Text();
  configuration.RemoveProperty(first);
  configuration.RemoveProperty(second);
  return true;
}

HRESULT CheckDatabases(const ServiceManifest& manifest) {
  if (manifest.databases.empty()) {
    return Fail(E_INVALIDARG, "Invalid service definition - Copying data to server, but no databases in manifest.");
  }
  for (const DatabaseElement& database : manifest.databases) {
    const std::string& factory = database.staged_factory.empty() ? database.target_factory : database.staged_factory;
    if (factory.empty()) {
      return Fail(E_INVALIDARG, "Invalid service definition - invalid database (no workspace factory set).");
    }
    if (!WorkspaceKindFromProgID(factory)) {
      return Fail(E_INVALIDARG,
                  "Invalid service definition - invalid database (bad workspace factory programmatic id).");
    }
  }
  return S_OK;
}

// A time zone that the configuration's properties give, with whether it observes daylight saving time. The
// properties are taken out of the configuration; the lines say which zone was found, or that none was.
struct TimeZoneProperties {
  const char* zone;
  const char* daylight_saving;
};
HRESULT TakeTimeReference(ServiceConfiguration& configuration, TimeZoneProperties properties,
                          fmt::format_string<std::string&> found, std::string_view missing,
                          std::optional<TimeReference>& reference) {
  std::string zone;
  std::string dst;
  if (!TakeProperties(configuration, properties.zone, properties.daylight_saving, zone, dst) || zone.empty()) {
    Note(missing);
    return S_OK;
  }
  kLog.Log(LogLevel::kScope, LogCode::kStep, found, zone);
  TimeReference read;
  RETURN_IF_FAILED(SDMapServicePublisher::CreateTimeReference(zone, dst, read));
  reference = read;
  return S_OK;
}

}  // namespace

HRESULT SDMapServicePublisher::IsCvFeatureService(bool& is_cv) const {
  is_cv = false;
  if (!manifest_) return S_FALSE;
  const PropertySet& properties = manifest_->properties;
  if (properties["hasMultipatches"].AsBool().value_or(false)) {
    is_cv = true;
  } else {
    const JsonValue& provider = properties["ServiceProvider"];
    is_cv = provider.IsString() && EqualsNoCase(provider.Text(), "Corvane");
  }
  return S_OK;
}

HRESULT SDMapServicePublisher::CreateTimeReference(std::string_view time_zone, std::string_view daylight_saving,
                                                   TimeReference& reference) {
  bool respects = false;
  if (EqualsNoCase(daylight_saving, "true")) {
    respects = true;
  } else if (!EqualsNoCase(daylight_saving, "false")) {
    return Fail(E_FAIL, R"(Invalid dateFieldsRespectsDayLightSavingTime found (not "false" or "true").)");
  }
  TimeZone zone;
  if (FAILED(TimeZone::Find(time_zone, zone))) {
    return Fail(E_FAIL,
                "Feature service configuration has an invalid value for dateFieldsTimezoneID. Unable to create the "
                "time reference from it.");
  }
  reference = {std::string(time_zone), respects};
  return S_OK;
}

HRESULT SDMapServicePublisher::CacheManifestValuesForFeatureService() {
  ServiceConfiguration configuration = manifest_config_;
  std::optional<std::string> capabilities;
  RETURN_IF_FAILED(FindFeatureAccess(configuration, capabilities));
  if (capabilities) {
    if (service_.data_reference == DataReferenceMode::kMixed) {
      return Fail(E_INVALIDARG,
                  R"(Invalid service definition. Cannot have "mixed" data stores with a feature service.)");
    }
    for (const std::string& capability : Split(*capabilities, ',')) {
      if (EqualsNoCase(Trim(capability), "sync")) is_sync_enabled_ = true;
    }
    is_feature_service_ = true;
    if (!capabilities->empty()) web_capabilities_ = *capabilities;

    output_is_zds_ = false;
    if (Options().publishedThroughPortal) {
      bool is_cv = false;
      RETURN_IF_FAILED(IsCvFeatureService(is_cv));
      output_is_zds_ = !is_cv;
      RETURN_IF_FAILED(ReadTimeReferences(configuration));
    }
    if (service_.IsDataByValue()) RETURN_IF_FAILED(CheckDatabases(*manifest_));
  }

  if (is_feature_service_ && Options().publishedThroughPortal && Options().overwrite) {
    RETURN_IF_FAILED(CheckOverwrittenServiceReplicas());
  }
  return S_OK;
}

HRESULT SDMapServicePublisher::FindFeatureAccess(const ServiceConfiguration& configuration,
                                                 std::optional<std::string>& capabilities) const {
  capabilities.reset();
  if (EqualsNoCase(service_.type, "FeatureServer")) {
    capabilities = configuration.WebCapabilities();
  } else if (EqualsNoCase(service_.type, "MapServer")) {
    JsonObject extension;
    const HRESULT found = FindListedExtension(configuration, "FeatureServer", extension);
    RETURN_IF_FAILED(found);
    if (found == S_OK && extension["enabled"].AsBool().value_or(false)) capabilities = extension["capabilities"].Text();
  }
  return S_OK;
}

HRESULT SDMapServicePublisher::ReadTimeReferences(ServiceConfiguration& configuration) {
  if (!Options().dateFieldsTimezoneID.empty()) {
    kLog.Log(LogLevel::kScope, LogCode::kStep, "pubOptions.dateFieldsTimezoneID found. Assuming date values are in {}",
             Options().dateFieldsTimezoneID);
    const std::string& dst = Options().dateFieldsRespectsDayLightSavingTime;
    TimeReference reference;
    RETURN_IF_FAILED(CreateTimeReference(Options().dateFieldsTimezoneID, dst.empty() ? "true" : dst, reference));
    date_fields_time_reference_ = reference;
    return S_OK;
  }
  RETURN_IF_FAILED(TakeTimeReference(configuration, {"dateFieldsTimezoneID", "dateFieldsRespectsDayLightSavingTime"},
                                     "dateFieldsTimezoneID found. Assuming date values are in {}",
                                     "No dateFieldsTimezoneID found. Assuming date values are in UTC",
                                     date_fields_time_reference_));
  RETURN_IF_FAILED(
      TakeTimeReference(configuration, {"preferredTimezoneID", "preferredTimezoneRespectsDayLightSavingTime"},
                        "preferredTimezoneID : {} found.", "No preferredTimezoneID found.", preferred_time_reference_));
  return S_OK;
}

// Replicas of a service that is overwritten would lose their service: their owners could no longer synchronise.
HRESULT SDMapServicePublisher::CheckOverwrittenServiceReplicas() {
  if (!server_connection_.IsOpen()) return S_OK;
  const std::string url = server_connection_.ServiceRestUrl(service_.full_name, service_.type);
  if (url.empty()) return S_OK;
  JsonObject service;
  if (FAILED(server_connection_.Rest().Get(url, service))) {
    ClearErrorInfo();
    return S_OK;
  }
  if (!service["syncEnabled"].AsBool().value_or(false)) return S_OK;

  RestConnection rest = server_connection_.Rest();
  rest.SetTimeout(kReplicaRequestTimeout);
  std::string answer;
  HRESULT hr = rest.GetBytes(url + "/replicas", answer, {{"f", "json"}});
  if (FAILED(hr)) {
    Sleep(kReplicaRetryPause);
    hr = rest.GetBytes(url + "/replicas", answer, {{"f", "json"}});
  }
  JsonArray replicas;
  if (SUCCEEDED(hr)) hr = JsonArray::Parse(answer, replicas);
  if (FAILED(hr)) {
    kLog.LogErrorInfo("Reading the replicas of the overwritten service", hr);
    return Fail(E_FAIL, "Failed to determine if the service being overwritten has outstanding replicas.");
  }
  if (replicas.IsEmpty()) return S_OK;
  msg_mgr_->AddError(Message::kServiceHasReplicas);
  return Fail(E_FAIL, "The feature service has {} replicas; it is not overwritten.", replicas.Size());
}

}  // namespace zandrel
