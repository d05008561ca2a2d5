#include "caching/wholecache/scales/manage_cache_scales.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/jobs/service/service_cache.h"
#include "caching/wholecache/hosting_server.h"
#include "caching/wholecache/number_list.h"
#include "caching/wholecache/service_data.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kLevels{1, "levels"};
constexpr ParameterPosition kOutServiceUrl{2, "out_service_url"};

constexpr LogCode kNoCode{-1};
constexpr ServerLogger kLog("ManageMapCacheScales.Execute", {.error = kNoCode});
constexpr ServerLogger kRestartLog("ManageCacheScales.Execute", {.error = kNoCode});

HRESULT AddErrorIfFailed(HRESULT hr, Message error, IGPMessages& messages) {
  if (FAILED(hr)) messages.AddError(error);
  return hr;
}

HRESULT AttachToCache(const ServiceCache& cache, const FileSystemPath& data_path) {
  RETURN_IF_FAILED(CheckServiceData(cache.Name(), data_path));
  if ((cache.CacheFolder() / CacheUtils::kConfigurationFile).IsFile()) return S_OK;
  return Fail(E_FILENOTFOUND, "There is no cache in '{}'.", cache.CacheFolder().Text());
}

HRESULT OpenCache(ServiceCache& cache, IGPMessages& messages) {
  RETURN_IF_FAILED(cache.ReadConfiguration());
  RETURN_IF_FAILED(cache.LocateCacheOnDisk());
  RETURN_IF_FAILED(cache.RefuseCacheInStore());
  FileSystemPath data_path;
  RETURN_IF_FAILED(ReadDataPath(cache.Name(), cache.Configuration(), data_path));

  const bool is_mxd = data_path.HasExtension(".mxd");
  MapDocument document;
  if (is_mxd) {
    RETURN_IF_FAILED(
        AddErrorIfFailed(MapDocument::Load(data_path, document), Message::kCannotOpenMapDocument, messages));
  }
  RETURN_IF_FAILED(cache.ReadDescription());
  if (is_mxd && !document.FindMap(cache.Service().DefaultMapName())) {
    return AddErrorIfFailed(E_FAIL, Message::kCannotOpenMapDocument, messages);
  }
  return AddErrorIfFailed(AttachToCache(cache, data_path), Message::kCannotPrepareCache, messages);
}

// A cache need not have status tables.
HRESULT UpdateStatusTables(const FileSystemPath& cache_folder) {
  CacheUtils::StatusTables tables(cache_folder);
  return SUCCEEDED(tables.InitializeStatusTables(/*create=*/false)) ? tables.UpdateCacheScales() : S_OK;
}

HRESULT Restart(const ServerAdmin& admin, const ServiceName& service, IGPMessages& messages) {
  ServiceConfiguration configuration;
  if (const HRESULT hr = admin.GetConfiguration(service.name, service.type, configuration); FAILED(hr)) {
    LogAndAddError(kRestartLog, messages, Message::kCannotReadService, service.Text());
    return hr;
  }
  return RestartService(admin, service.name, service.type);
}

HRESULT ReplaceScales(IArray& values, IGPMessages& messages) {
  if (!HasValue(values, kServiceUrl) || !HasValue(values, kLevels)) {
    return Fail(E_FAIL, "The service and the scales are required.");
  }
  ServiceCache cache(GetTextValue(values, kServiceUrl), kLog, messages,
                     {.no_connection = Message::kCachingServiceUnavailable,
                      .no_configuration = Message::kCannotReadService,
                      .no_description = Message::kCannotOpenService});
  RETURN_IF_FAILED(OpenCache(cache, messages));

  const FileSystemPath& folder = cache.CacheFolder();
  const std::vector<double> scales = ParseNumberList(GetTextValue(values, kLevels));
  RETURN_IF_FAILED(AddErrorIfFailed(ReplaceCacheScales(folder, scales), Message::kCannotUpdateScales, messages));
  RETURN_IF_FAILED(AddErrorIfFailed(UpdateStatusTables(folder), Message::kCannotUpdateStatusScales, messages));
  return Restart(cache.Admin(), cache.Name(), messages);
}

}  // namespace

std::vector<ParameterDeclaration> GPManageMapCacheScales::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 4},
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPManageMapCacheScales::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  return S_OK;
}

HRESULT GPManageMapCacheScales::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  return ReplaceScales(values, messages);
}

}  // namespace zandrel
