#include "caching/exportimport/export/export_cache.h"

#include "caching/exportimport/export/export_log.h"
#include "caching/exportimport/export/raster_export.h"
#include "caching/exportimport/export/vector_export.h"
#include "caching/exportimport/transfer/transfer_parameters.h"
#include "module/hosting/admin_connection.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kTargetCache{1, "target_cache"};
constexpr ParameterPosition kStorageFormat{2, "storage_format_type"};
constexpr ParameterPosition kCopyDataFromServer{3, "copy_data_from_server"};
constexpr ParameterPosition kThreadCount{4, "thread_count"};
constexpr ParameterPosition kTilePackage{5, "tile_package"};
constexpr ParameterPosition kExtent{6, "export_extent"};
constexpr ParameterPosition kLevels{7, "levels"};
constexpr ParameterPosition kReplaceExistingTiles{8, "replace_existing_tiles"};
constexpr ParameterPosition kAreaOfInterest{9, "area_of_interest"};
constexpr ParameterPosition kTempOutputPath{10, "temp_output_path"};
constexpr ParameterPosition kOptions{11, "export_options"};
constexpr ParameterPosition kOutServiceUrl{12, "out_service_url"};

constexpr char kOfferedFormats[] = "EXPLODED, COMPACT, COMPACT_V2";
constexpr char kAcceptedFormats[] =
    "EXPLODED, COMPACT, COMPACT_V2, kelmMapCacheStorageModeCompact, kelmMapCacheStorageModeCompactV2";

bool IsVectorTileService(const ServiceName& service) {
  return EqualsNoCase(service.type, ServiceType::kVectorTileServer);
}

HRESULT ValidateSourceService(IArray& values, IGPMessages& messages) {
  if (!GetAltered(values, kServiceUrl) || !HasValue(values, kServiceUrl)) return S_OK;
  const ServiceName service = ServiceName::Parse(GetTextValue(values, kServiceUrl));

  ServerConnectionName name;
  ServerConnection server;
  JsonObject description;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerConnection(name));
  RETURN_IF_FAILED(ServerConnection::Open(name, server));
  RETURN_IF_FAILED(server.Rest().Get(server.ServiceRestUrl(service.name, service.type), description));
  if (IsVectorTileService(service)) return S_OK;

  std::optional<bool> is_cached;
  RETURN_IF_FAILED(description.Read("singleFusedMapCache", is_cached));
  if (is_cached.value_or(false)) return S_OK;
  SetBadParameter(messages, kServiceUrl, Message::kServiceNotCached);
  return E_FAIL;
}

HRESULT ReadRequest(IArray& values, IGPMessages& messages, ExportRequest& request) {
  const std::optional<int> thread_count = GetLongValue(values, kThreadCount);
  if (!HasValue(values, kServiceUrl) || !HasValue(values, kStorageFormat) || !thread_count) {
    return Fail(E_FAIL, "The service, the storage format and the number of instances are required.");
  }
  request = {.service = GetTextValue(values, kServiceUrl),
             .target_cache = GetTextValue(values, kTargetCache),
             .storage_format = ParseExportStorageFormat(GetTextValue(values, kStorageFormat)),
             .copy_data_from_server = GetBooleanValue(values, kCopyDataFromServer).value_or(false),
             .thread_count = *thread_count,
             .tile_package = GetBooleanValue(values, kTilePackage).value_or(false),
             .extent = GetExtentValue(values, kExtent),
             .levels = GetTextValue(values, kLevels),
             .replace_existing_tiles = GetBooleanValue(values, kReplaceExistingTiles).value_or(false),
             .area_of_interest = GetFeatureSet(values, kAreaOfInterest),
             .temp_output_path = GetTextValue(values, kTempOutputPath),
             .has_options = HasValue(values, kOptions)};
  if (!request.copy_data_from_server && !request.target_cache.Exists()) {
    messages.AddError(Message::kTargetCacheMissing);
    return E_FAIL;
  }
  // Workers run in other processes, whose current folders differ.
  if (!request.target_cache.IsEmpty()) request.target_cache = request.target_cache.Absolute();
  return ExportOptions::Parse(GetTextValue(values, kOptions), request.options);
}

HRESULT Export(IArray& values, ITrackCancel* cancel, IGPMessages& messages, std::optional<std::string>& answer) {
  ExportRequest request;
  RETURN_IF_FAILED(ReadRequest(values, messages, request));

  const bool is_vector = IsVectorTileService(ServiceName::Parse(request.service));
  ServiceCache::Errors errors{.no_configuration = Message::kCannotReadService};
  if (is_vector) errors.no_connection = Message::kNoServerObjectManager;
  ServiceCache service(request.service, kExportLog, messages, errors);
  RETURN_IF_FAILED(service.ReadConfiguration());

  return is_vector ? ExecuteExportVectorTiles(request, service, cancel, messages, answer)
                   : ExportRasterTiles(request, service, cancel, messages, answer);
}

}  // namespace

std::vector<ParameterDeclaration> GPExportCache::Parameters() const {
  using namespace CachingParameter;
  return {
      ServiceUrl(kServiceUrl),
      {.at = kTargetCache, .display_name = StringId::kTargetCachePath, .use = kOptionalInput, .display_order = 1},
      {.at = kStorageFormat,
       .display_name = StringId::kStorageFormatType,
       .value = std::string("Compact"),
       .domain = MakeValueListDomain(kOfferedFormats),
       .display_order = 4},
      Flag(kCopyDataFromServer, StringId::kCopyDataFromServer, kRequiredInput, 3),
      ThreadCount(kThreadCount, kRequiredInput, 5),
      Flag(kTilePackage, StringId::kExportCacheType, kOptionalInput, 2),
      Extent(kExtent, StringId::kExportExtent, 7),
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 6},
      Flag(kReplaceExistingTiles, StringId::kReplaceExistingTiles, kOptionalInput, 7),
      AreaOfInterest(kAreaOfInterest, 8),
      {.at = kTempOutputPath,
       .display_name = StringId::kTemporaryOutputFolder,
       .use = kOptionalInput,
       .display_order = 9},
      {.at = kOptions, .display_name = StringId::kCacheExportOptions, .use = kOptionalInput, .display_order = 10},
      OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPExportCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (const HRESULT hr = ValidateSourceService(values, *messages); FAILED(hr)) {
    IgnoreFailure(CheckForErrors(hr, *messages));
    return S_OK;
  }
  PutDomain(values, kStorageFormat, MakeValueListDomain(kAcceptedFormats));
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  return S_OK;
}

HRESULT GPExportCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  std::optional<std::string> answer;
  const HRESULT hr = Export(values, cancel, messages, answer);
  if (answer) SetValue(values, kOutServiceUrl, *answer);
  return hr;
}

}  // namespace zandrel
