/*
 * Turns the texts of an export request into typed options and finds the tile limit that applies to
 * it. The options have to be parsed first, because `ReadTileLimit` consults the service's
 * properties only in REST mode. Keywords are compared without regard to case, and an unknown one
 * selects a default instead of failing.
 */
#include "caching/exportimport/export/export_request.h"

#include "caching/jobs/master/job_errors.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Applies when recompression is asked for without a quality.
constexpr int kDefaultRecompressQuality = 100;

// A service that does not say what its owner allows allows nothing.
template <class T>
HRESULT RequireProperty(const JsonObject& properties, std::string_view name, T& value) {
  // Whatever the code of the failure, the caller gets E_FAIL with the description of the cause.
  const HRESULT hr = properties.Require(name, value);
  return FAILED(hr) ? Fail(E_FAIL, "{}", DescribeFailure(hr)) : S_OK;
}

ExportBy ParseExportBy(std::string_view text) {
  if (EqualsNoCase(text, "LevelID")) return ExportBy::kLevelId;
  return EqualsNoCase(text, "Resolution") ? ExportBy::kResolution : ExportBy::kScale;
}

}  // namespace

HRESULT ExportOptions::Parse(std::string_view text, ExportOptions& options) {
  options = {};
  if (text.empty()) return S_OK;

  JsonObject json;
  std::optional<std::string> mode;
  std::optional<std::string> type;
  std::optional<bool> recompress;
  RETURN_IF_FAILED(JsonObject::Parse(text, json));
  RETURN_IF_FAILED(json.Read("requestMode", mode));
  RETURN_IF_FAILED(json.Read("requestType", type));
  RETURN_IF_FAILED(json.Read("recompress", recompress));
  // A quality without `recompress` has no effect and is not even read. The text {"recompress":
  // true} gives 100.
  if (recompress.value_or(false)) {
    std::optional<int> quality;
    RETURN_IF_FAILED(json.Read("recompressQuality", quality));
    options.recompress_quality = quality.value_or(kDefaultRecompressQuality);
  }
  options.rest_mode = EqualsNoCase(mode.value_or(""), "REST");
  // An estimate exists only in REST mode. Without that mode, a request of the type
  // "EstimateExportTilesSize" is a normal export.
  options.estimate_only = options.rest_mode && EqualsNoCase(type.value_or(""), "EstimateExportTilesSize");
  options.export_by = ParseExportBy(json["exportBy"].Text());
  return S_OK;
}

StorageFormat ParseExportStorageFormat(std::string_view text) {
  if (EqualsNoCase(text, "Exploded")) return StorageFormat::kExploded;
  const bool is_v2 = EqualsNoCase(text, "Compact_v2") || EqualsNoCase(text, "kelmMapCacheStorageModeCompactV2");
  return is_v2 ? StorageFormat::kCompactV2 : StorageFormat::kCompact;
}

HRESULT ReadTileLimit(const ExportRequest& request, const ServiceCache& service, const ServerLogger& log,
                      IGPMessages& messages, std::optional<int>& limit) {
  limit.reset();
  if (!request.options.rest_mode) return S_OK;

  const JsonObject properties = service.Configuration().Properties();
  bool allowed = false;
  RETURN_IF_FAILED(RequireProperty(properties, "exportTilesAllowed", allowed));
  if (!allowed) return RefuseRun(log, messages, Message::kExportTilesNotAllowed, request.service);

  int count = 0;
  RETURN_IF_FAILED(RequireProperty(properties, "maxExportTilesCount", count));
  // Zero and negative counts are refused and do not mean "unlimited", so a limit that is handed on
  // is at least 1.
  if (count <= 0) return RefuseRun(log, messages, Message::kNoExportTileLimit, request.service);
  limit = count;
  return S_OK;
}

}  // namespace zandrel
