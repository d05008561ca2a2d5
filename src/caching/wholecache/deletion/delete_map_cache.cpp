/*
 * Deletes a service's cache in two stages: it first takes the cache out of use, then removes the
 * tiles. `DeleteCache` gathers the service's properties, from the delete options or else from the
 * server, and lets a `DoomedCache` find the folder. Unless the service is being deleted itself,
 * `WithdrawFromService` wraps the first stage in stopping the service, changing its configuration
 * and starting it again. The tiles on disk are deleted after that, so the service need not wait
 * for them.
 */
#include "caching/wholecache/deletion/delete_map_cache.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/wholecache/deletion/delete_options.h"
#include "caching/wholecache/deletion/doomed_cache.h"
#include "caching/wholecache/hosting_server.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kThreadCount{1, "thread_count"};
constexpr ParameterPosition kCachePath{2, "cache_path"};
constexpr ParameterPosition kDeleteOptions{3, "in_delete_options"};
constexpr ParameterPosition kOutServiceUrl{4, "out_service_url"};

constexpr ServerLogger kLog("GPServerCachingDeleteMapCache::Execute");

// Serves the log alone. A connection without an identity, or one that yields no token, leaves out
// the referrer and is no error.
void LogRequestSettings(const ServerConnection& server, std::string_view url, const ServerLogger& log) {
  log.Detail("AutoRedirect is true");  // A server connection always follows redirects.
  const std::shared_ptr<Identity>& identity = server.Name().identity;
  if (AccessToken token; identity && SUCCEEDED(identity->GetToken(url, token))) {
    log.Detail("Referrer is '{}'.", token.referer);
  }
}

// On success `properties` is set, and `DeleteCache` dereferences it without another check. A
// configuration that was read but holds no properties object therefore counts as a failure.
HRESULT GetServicePropertiesFromServer(const ServerAdmin& admin, const ServiceName& service, IGPMessages& messages,
                                       std::optional<JsonObject>& properties) {
  constexpr ServerLogger log("GPServerCachingDeleteMapCache::GetServicePropertiesFromServer");
  const std::string url = admin.Connection().ServiceAdminUrl(service.name, service.type);
  log.Detail("Computed admin url is this: {}.", url);
  // The test spares requesting a token whose referrer would not be logged anyway.
  if (ServerLogger::WillLog(LogLevel::kDetail)) LogRequestSettings(admin.Connection(), url, log);

  ServiceConfiguration configuration;
  if (const HRESULT hr = admin.GetConfiguration(service.name, service.type, configuration); FAILED(hr)) {
    log.LogErrorInfo("Failed to read the service.", hr);
    LogAndAddError(log, messages, Message::kCannotReadService, service.Text());
    log.Error("The url used to obtain server properties: {}.", url);
    return hr;
  }
  properties = configuration.Json()["properties"].AsObject();
  if (properties) return S_OK;
  log.Error("Failed to retrieve properties from service configuration end.");
  return Fail(E_FAIL, "The service '{}' has no properties.", service.Text());
}

// Changes the configuration in memory; the server learns of it through `UpdateConfiguration`. The
// properties removed on a containerised server include the store ID and path that
// `NewCacheLocation::RecordIn` writes.
void TurnCachingOff(ServiceConfiguration& configuration, bool is_tarrowind) {
  kLog.Detail("Changing the service configuration: isCached set to false; clientCachingAllowed set to false.");
  configuration.SetProperty("isCached", "false");
  configuration.SetProperty("clientCachingAllowed", "false");
  if (!is_tarrowind) return;
  for (const char* name : {"minLOD", "maxLOD", "cacheStoreId", "pathInCachedStore"}) configuration.RemoveProperty(name);
}

// Hands the code back unchanged, so a call can be logged and returned, or tested, in one
// expression.
HRESULT LogFailure(HRESULT hr, std::string_view text) {
  if (FAILED(hr)) kLog.LogErrorInfo(text, hr);
  return hr;
}

// A running service is stopped meanwhile, unless the server is containerised.
HRESULT WithdrawFromService(DoomedCache& cache, const ServerAdmin& admin, const ServiceName& service) {
  kLog.Detail("Service is NOT being deleted. Accessing the service configuration.");
  ServiceConfiguration configuration;
  if (const HRESULT hr = admin.GetConfiguration(service.name, service.type, configuration); FAILED(hr)) {
    kLog.Error("Failed to access the service configuration.");
    return hr;
  }
  ServiceStatus status;
  RETURN_IF_FAILED(admin.GetConfigurationStatus(service.name, service.type, status));
  const bool is_tarrowind = admin.Connection().IsTarrowind();
  // Remembers that the service was running. One that was found stopped is neither stopped nor
  // started here, and keeps that state.
  const bool restart = status.started && !is_tarrowind;
  if (restart) {
    kLog.Detail("Stopping the service configuration.");
    // Comes before anything is moved or deleted. If the service cannot be stopped, the method
    // returns with the cache and the configuration as they were.
    RETURN_IF_FAILED(admin.StopConfiguration(service.name, service.type));
  }
  // Prepared now but sent only after `Withdraw` has succeeded, so a failed withdrawal leaves the
  // server's configuration alone.
  TurnCachingOff(configuration, is_tarrowind);

  if (const HRESULT hr = cache.Withdraw(); FAILED(hr)) {
    // A folder that could not be moved is whole. A cloud cache may be half gone, so its service stays stopped.
    if (restart && !cache.IsInCloudStore()) RETURN_IF_FAILED(admin.StartConfiguration(service.name, service.type));
    // The failure to withdraw is what the caller gets, unless the restart above fails as well:
    // then that code is returned instead.
    return hr;
  }

  kLog.Detail("Updating the service configuration.");
  // A failure here returns before the restart, and `DeleteCache` then ends without `Discard`. A
  // cache on disk stays in its renamed folder in that case.
  RETURN_IF_FAILED(LogFailure(admin.UpdateConfiguration(configuration), "ipSOA.UpdateConfiguration failed."));
  if (!restart) return S_OK;
  kLog.Detail("Starting the service configuration.");
  return LogFailure(admin.StartConfiguration(service.name, service.type), "ipSOA.StartConfiguration failed.");
}

HRESULT DeleteCache(IArray& values, IGPMessages& messages) {
  const ServiceName service = ServiceName::Parse(GetTextValue(values, kServiceUrl));
  ServerAdmin admin;
  RETURN_IF_FAILED(ConnectToHostingServer(&messages, admin));
  DeleteOptions options;
  // Empty options give `S_FALSE`, which is not a failure, so the run goes on with the service not
  // being deleted and no properties.
  RETURN_IF_FAILED(ReadDeleteOptions(GetTextValue(values, kDeleteOptions), options));
  // Properties in the options take the place of a request to the server. Options for a service
  // that is being deleted always bring them, or `ReadDeleteOptions` would have failed.
  if (!options.properties)
    RETURN_IF_FAILED(GetServicePropertiesFromServer(admin, service, messages, options.properties));

  DoomedCache cache(service, kLog, messages);
  // Nothing has been changed up to here. A bad service name or a missing cache directory ends the
  // run before the service is touched.
  RETURN_IF_FAILED(cache.Locate(admin, *options.properties, GetTextValue(values, kCachePath)));
  if (options.service_is_being_deleted) {
    kLog.Detail("Service is being deleted. Not accessing the service configuration.");
    RETURN_IF_FAILED(cache.Withdraw());
  } else {
    RETURN_IF_FAILED(WithdrawFromService(cache, admin, service));
  }
  // The service is already running again if it was stopped for this. Deleting a large tree of
  // tiles may take long without keeping it down.
  messages.AddMessage("Changed the service configuration. Deleting tiles.");
  return cache.Discard();
}

}  // namespace

// The client that follows the job reads a run that cannot start by the general message of a failed caching tool.
GPServerCachingDeleteMapCache::GPServerCachingDeleteMapCache(IUnknown* outer)
    : Tool(outer, kClass,
           {.name = "DeleteMapCache",
            .purpose = "Delete a service's cache, on the server",
            .toolbox = kServerToolbox,
            .shape = {.start_failure = ReportCacheJobError}}) {}

std::vector<ParameterDeclaration> GPServerCachingDeleteMapCache::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      CachingParameter::ThreadCount(kThreadCount, kOptionalInput, 1),  // Accepted and never read.
      {.at = kCachePath, .display_name = StringId::kCachePath, .use = kOptionalInput, .display_order = 2},
      {.at = kDeleteOptions, .display_name = StringId::kDeleteOptions, .use = kOptionalInput},
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPServerCachingDeleteMapCache::Validate(IArray& values, IGPEnvironmentManager& env,
                                                ComPtr<IGPMessages>& messages) {
  // Problems are reported through `messages`, not through the return value, which is `S_OK` in any
  // case.
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  return S_OK;
}

HRESULT GPServerCachingDeleteMapCache::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&,
                                           IGPMessages& messages) {
  // The one check made here; without a URL there is no service to look up. Further errors come
  // from `DeleteCache` and are returned as they are.
  if (!HasValue(values, kServiceUrl)) return ReportCacheJobError(E_FAIL, messages);
  return DeleteCache(values, messages);
}

}  // namespace zandrel
