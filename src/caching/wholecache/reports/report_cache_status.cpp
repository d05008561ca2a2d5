/*
 * Answers a request for a status report with one JSON text. ReportStatus reads the request,
 * resolves the service, collects the scales and tiling scheme that the report needs, and has
 * BuildStatusReport put the report together. Each step relies on the one before it, and the first
 * failure ends the run before the output is set.
 */
#include "caching/wholecache/reports/report_cache_status.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/parameters.h"
#include "caching/wholecache/reports/status_reports.h"
#include "module/cache/tile_info.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kReportMode{1, "report_mode"};
constexpr ParameterPosition kJobId{2, "job_id"};
constexpr ParameterPosition kLevelId{3, "levelID"};
constexpr ParameterPosition kErrorStart{4, "error_start"};
constexpr ParameterPosition kErrorCount{5, "error_count"};
constexpr ParameterPosition kOutStatusJson{6, "out_status_json"};

constexpr ServerLogger kLog("GPReportCacheStatus::Execute", {.error = LogCode{26002}, .detail = LogCode{26000}});

// Demands only what the mode uses. The cache status and the job summary need just the service,
// reports on one job also need its ID, and a report of errors needs a level, a start and a count
// on top of that.
HRESULT ReadRequest(IArray& values, ReportRequest& request) {
  using enum ReportMode;
  if (!HasValue(values, kServiceUrl)) return Fail(E_FAIL, "The service is required.");
  request.mode = HasValue(values, kReportMode) ? ParseReportMode(GetTextValue(values, kReportMode)) : kCacheStatus;
  // A mode that was left out has become the cache status by now. One that was given but is unknown
  // leaves `mode` empty, which is let through here: BuildStatusReport then succeeds and leaves the
  // report empty.
  if (!request.mode || request.mode == kCacheStatus || request.mode == kJobSummary) return S_OK;

  request.job_id = GetTextValue(values, kJobId);
  if (request.job_id.empty()) return Fail(E_FAIL, "A report on one job needs the ID of that job.");
  if (request.mode != kJobErrors) return S_OK;

  // Read as optionals so that a 0 that was given differs from a value that was not.
  const std::optional<int> level = GetLongValue(values, kLevelId);
  const std::optional<int> start = GetLongValue(values, kErrorStart);
  const std::optional<int> count = GetLongValue(values, kErrorCount);
  if (!level || !start || !count) return Fail(E_FAIL, "A report of errors needs a level, a start and a count.");
  request.level = *level;
  request.error_start = *start;
  request.error_count = *count;
  return S_OK;
}

HRESULT ReadScale(const JsonObject& description, std::string_view name, double& scale) {
  if (SUCCEEDED(description.Require(name, scale))) return S_OK;
  kLog.Error("Not finding {}", name);
  return E_FAIL;
}

// Needs a cache that has been resolved, because all of it comes from the service's description. A
// service without a cache is turned away first, with a message of its own, before its scales are
// looked for.
HRESULT ReadSubject(IGPMessages& messages, ReportSubject& subject) {
  const RemoteService& service = subject.cache.Service();
  if (!service.IsCached()) {
    LogAndAddError(kLog, messages, Message::kServiceNotCached);
    return E_FAIL;
  }
  RETURN_IF_FAILED(ReadScale(service.Description(), "minScale", subject.min_scale));
  RETURN_IF_FAILED(ReadScale(service.Description(), "maxScale", subject.max_scale));
  const HRESULT hr = ZandrelHelper::ReadTileInfo(service.Description(), subject.scheme);
  if (FAILED(hr)) LogAndAddError(kLog, messages, Message::kCannotReadTilingScheme, subject.cache.Name().name);
  return hr;
}

HRESULT ReportStatus(IArray& values, IGPMessages& messages) {
  ReportRequest request;
  // The request is checked before the service is resolved, so an incomplete one fails without that
  // work.
  RETURN_IF_FAILED(ReadRequest(values, request));
  ServiceCache cache(GetTextValue(values, kServiceUrl), kLog, messages,
                     {.no_connection = Message::kCachingServiceUnavailable});
  RETURN_IF_FAILED(cache.Resolve());
  ReportSubject subject{cache};
  RETURN_IF_FAILED(ReadSubject(messages, subject));

  JsonObject report;
  // A cache without usable status tables does not fail here. It gives a report whose "status" is
  // "MISSING".
  RETURN_IF_FAILED(BuildStatusReport(request, subject, kLog, messages, report));
  SetValue(values, kOutStatusJson, report.ToString());
  return S_OK;
}

// These numbers are optional to the tool because only a report of errors uses them. ReadRequest
// insists on them in that mode.
ParameterDeclaration OptionalNumber(ParameterPosition at, StringId display_name, int order) {
  return {.at = at,
          .display_name = display_name,
          .use = ParameterUse::kOptionalInput,
          .type = GPDataType::kLong,
          .display_order = order};
}

}  // namespace

std::vector<ParameterDeclaration> GPReportCacheStatus::Parameters() const {
  // The default of the report mode is the keyword of the mode that ReadRequest assumes when there
  // is no value. Change the two together.
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kReportMode,
       .display_name = StringId::kReportMode,
       .use = kOptionalInput,
       .value = "kelmCacheStatus",
       .display_order = 1},
      {.at = kJobId, .display_name = StringId::kInputJobId, .use = kOptionalInput, .display_order = 2},
      OptionalNumber(kLevelId, StringId::kInputLevelId, 3),
      OptionalNumber(kErrorStart, StringId::kErrorStart, 4),
      OptionalNumber(kErrorCount, StringId::kErrorCount, 5),
      {.at = kOutStatusJson, .display_name = StringId::kOutputCacheStatus, .use = kDerivedOutput},
  };
}

HRESULT GPReportCacheStatus::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  return ReportStatus(values, messages);
}

}  // namespace zandrel
