/*
 * Reports the state of hosted tile services and lets their owners rebuild or delete tiles through
 * jobs. A request to change tiles passes through OpenService, which checks the caller's rights and
 * the kind of service, then has its levels and extent read against the cache and is submitted as a
 * job. The job carries the service's ID as its subject, and FindJob compares it when a later
 * request asks for the job's state or cancels it. The status that AddHostedTileStatus adds is
 * filled in step by step, so a failure keeps what was already set.
 */
#include "server/admin/hosted_tiles.h"

#include "platform/geoprocessing/gp_value.h"
#include "server/rest/map_description.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/cache_reader.h"

namespace zandrel::server {
namespace {

// The job's progress is in percent, so that is what its tasks are.
constexpr int kTaskCount = 100;

// Writes the scales before it opens the cache, so they remain in the answer if the cache then
// fails.
HRESULT DescribeLevels(ServerContext& server, const Service& service, JsonObject& answer) {
  // A service that serves only its cache has no map: its scales are in its properties, its extent is its cache's.
  const bool cache_only = service.IsCacheOnly();
  MapDescription map;
  if (!cache_only) RETURN_IF_FAILED(map.Load(service));
  const PropertySet properties = service.Properties();
  for (const char* name : {"minScale", "maxScale"}) {
    // A cache-only service without a scale property reports 0.
    answer.Set(name, cache_only ? JsonValue(properties[name].AsDouble().value_or(0)) : map.Root()[name]);
  }

  CacheReader cache;
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  // A service without a cache is no error; its answer just has no lodInfos.
  if (!cache.Exists()) return S_OK;
  const Envelope extent = cache_only ? cache.Info().extent : map.Extent();
  JsonArray levels;
  for (const LODInfo& lod : cache.Info().tiling.lods) {
    int64_t tiles = 0;
    RETURN_IF_FAILED(cache.CountTiles(extent, lod, tiles));
    // Both numbers cover the same extent and level: how many tiles it takes, and how many the
    // cache holds, so a client can tell how complete a level is.
    levels.Add(
        JsonObject{{"levelID", lod.level}, {"expectedTileCount", cache.TilesUnder(extent, lod)}, {"tileCount", tiles}});
  }
  answer.Set("lodInfos", levels);
  return S_OK;
}

// Each route here reaches its service through this check. The rights are checked before the kind,
// so a caller without them does not learn what kind of service it is.
HRESULT OpenService(ServerContext& server, const Request& request, Service& service) {
  RETURN_IF_FAILED(server.services.Get(AdminServiceId(request), service));
  RETURN_IF_FAILED(request.caller.RequireRightsOf(service.owner));
  if (IsHostedTileService(service)) return S_OK;
  return Fail(E_INVALIDARG, "'{}' is not a hosted tile service.", service.Id().AdminPath());
}

// Turns level numbers into the scales that the job takes: "3,5" gives the scales of levels 3 and
// 5, in that order. One unknown level refuses the whole request.
HRESULT ReadScales(const Request& request, const TileCacheInfo& tiling, std::vector<double>& scales) {
  for (const std::string& level : DelimitedList(request.Parameter("levels"), ',')) {
    // A level that is not a number is looked up as -1, so it ends in the same message as a level
    // that the cache lacks.
    const LODInfo* lod = tiling.FindLevel(JsonValue(level).AsInt().value_or(-1));
    if (!lod) return Fail(E_INVALIDARG, "The cache has no level '{}'.", level);
    scales.push_back(lod->scale);
  }
  return scales.empty() ? Fail(E_INVALIDARG, "The parameter 'levels' must name at least one level.") : S_OK;
}

// Without the parameter, the job covers the full extent of the service's map.
HRESULT ReadExtent(const Request& request, const Service& service, const TileCacheInfo& tiling, Envelope& extent) {
  const std::string text = request.Parameter("extent");
  if (text.empty()) {
    MapDescription map;
    RETURN_IF_FAILED(map.Load(service));
    extent = map.Extent();
    return S_OK;
  }
  std::vector<double> numbers;
  for (const std::string& piece : Split(text, ',')) {
    numbers.push_back(ParseDouble(piece).value_or(std::numeric_limits<double>::quiet_NaN()));
  }
  // The numbers are taken to be in the coordinates of the cache's tiling. With any other count
  // than four the extent stays as the caller passed it, and SubmitTileJob passes a fresh one, so
  // that "1,2,3" is refused below.
  if (numbers.size() == 4) extent = {numbers[0], numbers[1], numbers[2], numbers[3], tiling.spatial_reference};
  return extent.IsEmpty() ? Fail(E_INVALIDARG, "The parameter 'extent' must be 'xmin,ymin,xmax,ymax'.") : S_OK;
}

// Updating and deleting differ only in the mode. All input is checked before the job is submitted,
// so a bad level or extent is reported at once and not by a failed job.
HRESULT SubmitTileJob(ServerContext& server, const Request& request, std::string_view mode, Response& response) {
  Service service;
  CacheReader cache;
  RETURN_IF_FAILED(OpenService(server, request, service));
  RETURN_IF_FAILED(service.RequireStarted());
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  if (!cache.Exists()) return Fail(E_INVALIDARG, "The service has no cache.");
  std::vector<double> scales;
  Envelope extent;
  RETURN_IF_FAILED(ReadScales(request, cache.Info().tiling, scales));
  RETURN_IF_FAILED(ReadExtent(request, service, cache.Info().tiling, extent));

  const ServiceId id = service.Id();
  JobOrder order{.service = kCachingControllers,
                 .inputs = {id.FullName() + ':' + id.type, ToText(scales), server.site.settings.instances, mode,
                            DataToJson(extent)},
                 .caller = request.caller,
                 .subject = service.Property("serviceId")};
  RETURN_IF_FAILED(FindSystemService(order.service)->FindTask("ManageMapCacheTiles", order.task));
  std::string job_id;
  RETURN_IF_FAILED(server.jobs.Submit(std::move(order), job_id));
  return response.Send({{"jobId", job_id}});
}

// A job ID alone is not enough. The job's subject must be the service in the request, whose
// owner's rights were checked; otherwise the owner of one service could read or cancel the jobs of
// another.
HRESULT FindJob(ServerContext& server, const Request& request, Job& job) {
  Service service;
  RETURN_IF_FAILED(OpenService(server, request, service));
  RETURN_IF_FAILED(server.jobs.GetWithoutResults(request.Capture("job"), job));
  return job.subject == service.Property("serviceId") ? S_OK : Fail(E_FILENOTFOUND, "The service has no such job.");
}

// Reads the progress from the job's messages: "Finished:: 42 of 100" gives 42. The last such
// message counts, and one without a readable number keeps the value before it. A job that
// succeeded is at 100 whatever its messages say.
int PercentDone(const Job& job) {
  constexpr std::string_view kPrefix = "Finished:: ";
  if (job.state == JobState::kSucceeded) return kTaskCount;
  int percent = 0;
  for (const JsonObject& message : job.messages) {
    const std::string text = message["description"].Text();
    if (const size_t at = text.find(kPrefix); at != std::string::npos) {
      const std::string rest = text.substr(at + kPrefix.size());
      percent = static_cast<int>(ParseDouble(rest.substr(0, rest.find(' '))).value_or(percent));
    }
  }
  return std::clamp(percent, 0, kTaskCount);
}

// A job being cancelled still counts as processing until it has stopped. With no default case, a
// compiler that checks switches can point out a state that is added later.
std::string_view TileJobStatus(JobState state) {
  switch (state) {
    case JobState::kSubmitted:
      return "SUBMITTED";
    case JobState::kExecuting:
    case JobState::kCancelling:
      return "PROCESSING";
    case JobState::kSucceeded:
      return "DONE";
    case JobState::kCancelled:
      return "CANCELED";
    case JobState::kFailed:
      break;
  }
  return "ERROR";
}

HRESULT UpdateTiles(ServerContext& server, const Request& request, Response& response) {
  return SubmitTileJob(server, request, "RECREATE_ALL_TILES", response);
}

HRESULT DeleteTiles(ServerContext& server, const Request& request, Response& response) {
  return SubmitTileJob(server, request, "DELETE_TILES", response);
}

HRESULT GetJob(ServerContext& server, const Request& request, Response& response) {
  Job job;
  RETURN_IF_FAILED(FindJob(server, request, job));
  const int done = PercentDone(job);
  const std::vector<std::string> errors = job.Errors();
  // For a job that ended early, the rest of the 100 tasks goes to its outcome: one that failed at
  // 40 has 40 done, 60 in error and 0 canceled. While a job runs, both of those are 0.
  return response.Send({{"jobId", job.id},
                        {"reason", errors.empty() ? JsonValue() : JsonValue(errors.front())},
                        {"jobStatus", TileJobStatus(job.state)},
                        {"numTasks", kTaskCount},
                        {"numDoneTasks", done},
                        {"numErrorTasks", job.state == JobState::kFailed ? kTaskCount - done : 0},
                        {"numCanceledTasks", job.state == JobState::kCancelled ? kTaskCount - done : 0}});
}

HRESULT CancelJob(ServerContext& server, const Request& request, Response&) {
  Job job;
  RETURN_IF_FAILED(FindJob(server, request, job));
  // The ID comes from the job that FindJob has matched to the service, not straight from the
  // request.
  return server.jobs.Cancel(job.id);
}

}  // namespace

void AddHostedTileStatus(ServerContext& server, const Service& service, JsonObject& answer) {
  // This is the state the service is configured to have, which need not be the state it is in.
  answer.Set("status", service.configuration["configuredState"]);
  answer.Set("url", server.site.Url(kRestPath) + "/services/" + service.Id().RestPath());
  IgnoreFailure(DescribeLevels(server, service, answer));
}

void AddHostedTileRoutes(Router& router) {
  using enum Method;
  using enum Access;
  // The routes themselves do not compare the caller with the service's owner; each handler does so
  // through OpenService, and a new one must do the same.
  router.Add(kAdminServicePattern, {
                                       {kPost, kUser, "updateTiles", UpdateTiles},
                                       {kPost, kUser, "deleteTiles", DeleteTiles},
                                       {kGetOrPost, kUser, "jobs/{job}", GetJob},
                                       {kPost, kUser, "jobs/{job}/cancel", CancelJob},
                                   });
}

}  // namespace zandrel::server
