#include "caching/clienttools/tiles/hosted/hosted_jobs.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "caching/clienttools/scheme/scale_list.h"
#include "caching/clienttools/tiles/hosted/hosted_service.h"
#include "caching/clienttools/tiles/parameter_indices.h"
#include "caching/jobs/client/job_area.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel::TileManagement {
namespace {

constexpr Duration kPollInterval = std::chrono::seconds(10);

// What each request of a run has in common.
struct Operation {
  std::string url;
  std::string levels;  // "3,5,7"
  SpatialReference reference;
};

struct TaskCounts {
  double all = 0;
  double done = 0;
  double failed = 0;
  double cancelled = 0;
};

HRESULT Refuse(Message message, IGPMessages& messages) {
  messages.AddError(message);
  return E_FAIL;
}

HRESULT Get(const HostedService& hosted, std::string_view url, IGPMessages& messages, JsonObject& reply) {
  const HRESULT hr = hosted.server.Rest().Get(url, reply);
  return FAILED(hr) ? RefuseHostedService(hr, messages) : hr;
}

HRESULT OperationUrl(const HostedService& hosted, std::string_view mode, std::string& url) {
  const bool deletes = EqualsNoCase(mode, "DELETE_TILES");
  if (!deletes && !EqualsNoCase(mode, "RECREATE_ALL_TILES") && !EqualsNoCase(mode, "RECREATE_EMPTY_TILES")) {
    return Fail(E_INVALIDARG, "A hosted tile service has no update mode '{}'.", mode);
  }
  url = hosted.admin_url + (deletes ? "/deleteTiles" : "/updateTiles");
  return S_OK;
}

// A scale of the scheme that the service is not shown at is left out, as long as another remains.
HRESULT LevelsText(const std::vector<LODInfo>& shown, const JsonArray& all_levels, const std::vector<double>& scales,
                   std::string& text) {
  std::vector<double> scheme_scales;
  for (const JsonValue& level : all_levels) scheme_scales.push_back(level["scale"].AsDouble().value_or(0));
  RETURN_IF_FAILED(ScaleList::RequireLevels(scales, scheme_scales));

  std::vector<std::string> numbers;
  for (const LODInfo& lod : shown) {
    if (std::ranges::count(scales, lod.scale) > 0) numbers.push_back(std::to_string(lod.level));
  }
  if (numbers.empty()) return Fail(E_INVALIDARG, "None of the scales lies in the service's scale range.");
  text = Join(numbers, ",");
  return S_OK;
}

HRESULT PrepareOperation(IArray& values, const HostedService& hosted, IGPMessages& messages, Operation& operation) {
  JsonObject resource;
  HostedState state;
  JsonObject description;
  std::vector<LODInfo> levels;
  RETURN_IF_FAILED(Get(hosted, hosted.admin_url, messages, resource));
  RETURN_IF_FAILED(ReadHostedState(resource, messages, state));
  RETURN_IF_FAILED(Get(hosted, state.url, messages, description));
  RETURN_IF_FAILED(ReadHostedLevels(description, state.scales, messages, levels));

  JsonObject reference;
  if (FAILED(description["tileInfo"].Members().Require("spatialReference", reference))) return E_FAIL;
  RETURN_IF_FAILED(FromJson(reference, operation.reference));
  RETURN_IF_FAILED(
      LevelsText(levels, description["tileInfo"]["lods"].Elements(), GetDoubleList(values, kScales), operation.levels));
  return OperationUrl(hosted, GetTextValue(values, kUpdateMode), operation.url);
}

// Empty, which the service takes for all of its extent, when the user has given none.
HRESULT UpdateExtentText(IArray& values, const SpatialReference& reference, IGPMessages& messages, std::string& text) {
  Envelope extent;
  RETURN_IF_FAILED(ProjectJobExtent(GetExtentValue(values, kExtent), reference, messages, extent));
  if (extent.IsEmpty()) return S_OK;
  text = fmt::format("{},{},{},{}", ValueToUSString(extent.xmin), ValueToUSString(extent.ymin),
                     ValueToUSString(extent.xmax), ValueToUSString(extent.ymax));
  return S_OK;
}

// All of them before any is sent, so that a bad feature leaves the cache as it was.
HRESULT FeatureExtentTexts(const FeatureSet& area, const SpatialReference& reference, std::vector<std::string>& texts) {
  for (const auto& [object_id, shape] : area.features) {
    Geometry projected;
    if (FAILED(FindTransformation(shape.GetSpatialReference(), reference))) return E_FAIL;
    RETURN_IF_FAILED(Project(shape, reference, projected));
    if (projected.IsEmpty()) return Fail(E_FAIL, "{}", MessageText(Message::kCannotProjectFeature, object_id));
    const Envelope extent = projected.Extent();
    texts.push_back(fmt::format("{:f},{:f},{:f},{:f}", extent.xmin, extent.ymin, extent.xmax, extent.ymax));
  }
  return S_OK;
}

HRESULT Send(const HostedService& hosted, const Operation& operation, const std::string& extent, JsonObject& reply) {
  RequestParameters fields{{"levels", operation.levels}};
  if (!extent.empty()) fields.push_back({"extent", extent});
  return hosted.server.Rest().Post(operation.url, std::move(fields), reply);
}

HRESULT ReadJobUrl(const HostedService& hosted, const JsonObject& reply, IGPMessages& messages, std::string& url) {
  const std::string id = reply["jobId"].Text();
  if (id.empty()) return Refuse(Message::kNoJobId, messages);
  url = fmt::format("{}/jobs/{}", hosted.admin_url, PercentEncode(id));
  return S_OK;
}

HRESULT Follow(const HostedService& hosted, const std::string& job_url, ITrackCancel* cancel, IGPMessages& messages) {
  ProgressBar bar(cancel);
  HRESULT hr = S_FALSE;
  while (hr == S_FALSE) {
    Sleep(kPollInterval);
    JsonObject job;
    RETURN_IF_FAILED(hosted.server.Rest().Get(job_url, job));
    if (IsCancelled(cancel)) {
      RETURN_IF_FAILED(hosted.server.Rest().Post(job_url + "/cancel"));
      return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
    }
    hr = JudgeHostedJob(job, bar, messages);
  }
  return hr;
}

HRESULT RunForExtent(IArray& values, const HostedService& hosted, const Operation& operation, ITrackCancel* cancel,
                     IGPMessages& messages) {
  std::string extent;
  JsonObject reply;
  std::string job_url;
  RETURN_IF_FAILED(UpdateExtentText(values, operation.reference, messages, extent));
  RETURN_IF_FAILED(Send(hosted, operation, extent, reply));
  RETURN_IF_FAILED(ReadJobUrl(hosted, reply, messages, job_url));
  SetValue(values, kJobUrl, job_url);
  return GetBooleanValue(values, kWait).value_or(true) ? Follow(hosted, job_url, cancel, messages) : S_OK;
}

HRESULT RunForEachFeature(IArray& values, const HostedService& hosted, const Operation& operation, ITrackCancel* cancel,
                          IGPMessages& messages) {
  std::vector<std::string> extents;
  RETURN_IF_FAILED(FeatureExtentTexts(GetFeatureSet(values, kArea), operation.reference, extents));
  for (const std::string& extent : extents) {
    JsonObject reply;
    RETURN_IF_FAILED(Send(hosted, operation, extent, reply));
    if (!GetBooleanValue(values, kWait).value_or(true)) continue;
    std::string job_url;
    RETURN_IF_FAILED(ReadJobUrl(hosted, reply, messages, job_url));
    RETURN_IF_FAILED(Follow(hosted, job_url, cancel, messages));
  }
  return S_OK;
}

HRESULT ReadTaskCounts(const JsonObject& job, TaskCounts& tasks) {
  RETURN_IF_FAILED(job.Require("numTasks", tasks.all));
  RETURN_IF_FAILED(job.Require("numDoneTasks", tasks.done));
  RETURN_IF_FAILED(job.Require("numErrorTasks", tasks.failed));
  return job.Require("numCanceledTasks", tasks.cancelled);
}

// A hosted tile job's "jobStatus", in any case; kOther for a text that names none of these.
enum class HostedJobStatus { kSubmitted, kProcessing, kPartialError, kDone, kError, kCanceled, kOther };

HostedJobStatus HostedJobStatusOf(std::string_view text) {
  constexpr std::pair<std::string_view, HostedJobStatus> kStatuses[] = {
      {"SUBMITTED", HostedJobStatus::kSubmitted},
      {"PROCESSING", HostedJobStatus::kProcessing},
      {"PARTIALERROR", HostedJobStatus::kPartialError},
      {"DONE", HostedJobStatus::kDone},
      {"ERROR", HostedJobStatus::kError},
      {"CANCELED", HostedJobStatus::kCanceled}};
  for (const auto& [name, status] : kStatuses) {
    if (EqualsNoCase(text, name)) return status;
  }
  return HostedJobStatus::kOther;
}

}  // namespace

HRESULT RunHostedTileJobs(IArray& values, const InputService& service, ITrackCancel* cancel, IGPMessages& messages) {
  HostedService hosted;
  Operation operation;
  RETURN_IF_FAILED(OpenHostedService(service, GetTextValue(values, kPortalUrl), messages, hosted));
  RETURN_IF_FAILED(PrepareOperation(values, hosted, messages, operation));
  return HasValue(values, kArea) ? RunForEachFeature(values, hosted, operation, cancel, messages)
                                 : RunForExtent(values, hosted, operation, cancel, messages);
}

HRESULT JudgeHostedJob(const JsonObject& job, ProgressBar& bar, IGPMessages& messages) {
  if (!job["jobStatus"].IsString()) return Refuse(Message::kNoJobStatus, messages);
  const HostedJobStatus status = HostedJobStatusOf(job["jobStatus"].Text());
  switch (status) {
    case HostedJobStatus::kDone:
      return S_OK;
    case HostedJobStatus::kError:
      return Fail(E_FAIL, "The job failed. {}", job["reason"].AsString().value_or("See the server's log."));
    case HostedJobStatus::kCanceled:
      return Fail(E_ABORT, "The job was cancelled on the server.");
    case HostedJobStatus::kOther:
      return S_FALSE;
    case HostedJobStatus::kSubmitted:
    case HostedJobStatus::kProcessing:
    case HostedJobStatus::kPartialError:
      break;
  }

  TaskCounts tasks;
  if (FAILED(ReadTaskCounts(job, tasks))) return E_FAIL;
  if (tasks.all > 0) bar.SetPercent(static_cast<int>(std::clamp(tasks.done * 100 / tasks.all, 0.0, 100.0)));
  const bool all_ended = tasks.done + tasks.failed + tasks.cancelled == tasks.all;
  return status == HostedJobStatus::kPartialError && all_ended ? Refuse(Message::kJobPartlyFailed, messages) : S_FALSE;
}

}  // namespace zandrel::TileManagement
