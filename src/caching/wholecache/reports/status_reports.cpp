/*
 * Builds the JSON for each report mode out of a cache's status tables. BuildStatusReport opens the
 * tables and passes them to the function for the mode. Reports that give a job's status also go
 * through a JobReconciler, since the tables may still call a job "PROCESSING" when its server job
 * has ended. Such a report can therefore write to the tables, when it finds a job being cancelled.
 */
#include "caching/wholecache/reports/status_reports.h"

#include "caching/jobs/master/run_records.h"
#include "caching/wholecache/reports/job_reconciler.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using CacheUtils::StatusTables;

HRESULT ReportLevels(const StatusTables& tables, const ReportSubject& subject, JsonObject& report) {
  JsonArray levels;
  bool in_progress = false;
  RETURN_IF_FAILED(RetryStatusWrite([&] {
    // The reading may run more than once. Starting each attempt with an empty array keeps levels
    // from a failed attempt out of the report.
    levels = JsonArray();
    return tables.ReportSummaryStatus(subject.min_scale, subject.max_scale, levels, in_progress);
  }));
  report.Set("status", "EXISTS");
  report.Set("lodInfos", levels);
  report.Set("cacheExecutionStatus", in_progress ? "PROCESSING" : "NONE");
  return S_OK;
}

HRESULT ReportAllJobs(const StatusTables& tables, JobReconciler reconciler, JsonObject& report) {
  RETURN_IF_FAILED(tables.ReportJobsSummary(report));
  const std::optional<JsonArray> jobs = report["jobs"].AsArray();
  if (!jobs) return Fail(E_FAIL, "The status tables do not list their jobs.");

  JsonArray records;
  for (const JsonValue& element : *jobs) {
    JsonObject job = element.Members();
    const std::optional<std::string> job_id = job["jobId"].AsString();
    if (!job_id) return Fail(E_FAIL, "A job in the status tables has no ID.");
    // The result is kept because S_FALSE passes the check below and is needed again further down.
    const HRESULT reconciled = reconciler.Reconcile(*job_id, job);
    RETURN_IF_FAILED(reconciled);

    JsonObject record;
    // Read after reconciling, so that a cancellation that was just written to the tables can show
    // in the record.
    RETURN_IF_FAILED(tables.ReportJobStatus(*job_id, record));
    // S_OK means that the status was settled with the server, and it replaces the one from the
    // tables. If a job's server job is gone, for example, "PROCESSING" becomes "FAILED" here.
    // After S_FALSE the record keeps its own status.
    if (reconciled == S_OK) record.Set("jobStatus", job["jobStatus"]);
    records.Add(record);
  }
  report.Set("kelmJobStatus", records);
  return S_OK;
}

HRESULT ReportOneJob(const StatusTables& tables, JobReconciler reconciler, std::string_view job_id,
                     JsonObject& report) {
  RETURN_IF_FAILED(tables.ReportJobStatus(job_id, report));
  RETURN_IF_FAILED(reconciler.Reconcile(job_id, report));
  // Reconcile gives S_FALSE for a job that is not processing, which is a success here and is not
  // passed on.
  return S_OK;
}

}  // namespace

// Upper and lower case do not matter. An unknown keyword gives nothing, not a default mode.
std::optional<ReportMode> ParseReportMode(std::string_view name) {
  using enum ReportMode;
  constexpr std::pair<std::string_view, ReportMode> kModes[] = {{"kelmCacheStatus", kCacheStatus},
                                                                {"kelmJobSummary", kJobSummary},
                                                                {"kelmJobStatus", kJobStatus},
                                                                {"kelmJobDetails", kJobDetails},
                                                                {"kelmJobErrors", kJobErrors}};
  for (const auto& [keyword, mode] : kModes) {
    if (EqualsNoCase(name, keyword)) return mode;
  }
  return std::nullopt;
}

HRESULT BuildStatusReport(const ReportRequest& request, const ReportSubject& subject, const ServerLogger& log,
                          IGPMessages& messages, JsonObject& report) {
  using enum ReportMode;
  if (!request.mode) return S_OK;
  // Set before the tables are opened, so that a report of "MISSING" still names the service in
  // this mode.
  if (request.mode == kCacheStatus) {
    report.Set("name", subject.cache.Name().name);
    report.Set("type", subject.cache.Name().type);
  }
  StatusTables tables(subject.cache.CacheFolder());
  // Tables are asked to be created only for the two modes named here. In the others a cache that
  // has none stays as it is, and a job summary, for example, is then just "MISSING".
  if (FAILED(tables.InitializeStatusTables(/*create=*/request.mode == kJobStatus || request.mode == kJobErrors))) {
    report.Set("status", "MISSING");
    return S_OK;
  }

  // Constructed only in the modes that call it, because the constructor opens services on the
  // server.
  const auto reconciler = [&] { return JobReconciler(subject.cache, subject.scheme, tables, log, messages); };
  switch (*request.mode) {
    case kCacheStatus:
      return ReportLevels(tables, subject, report);
    case kJobSummary:
      return ReportAllJobs(tables, reconciler(), report);
    case kJobStatus:
      return ReportOneJob(tables, reconciler(), request.job_id, report);
    case kJobDetails:
      return tables.ReportJobDetails(request.job_id, report);
    case kJobErrors:
      return tables.ReportErrors(request.job_id, request.level, request.error_start, request.error_count, report);
  }
  // The switch covers the five modes that ParseReportMode can give. A mode added there without a
  // case here would end up at this line.
  return E_UNEXPECTED;
}

}  // namespace zandrel
