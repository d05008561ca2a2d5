/*
 * Runs one unit of a tile job on the worker side. The first parameter carries an encoded JSON
 * document about the service, which is decoded and parsed before anything else, since the later
 * steps depend on it. `Work` then deals with requests that only remove staged input, prepares the
 * input folder, reads the unit's own values and passes everything to `UnitCooking`. The server
 * objects are a member of the tool, so they last from one job to the next, while the request and
 * the cooking live for a single job.
 */
#include "caching/tiles/manage_tiles_worker.h"

#include "caching/jobs/master/parameters.h"
#include "caching/tiles/update_mode.h"
#include "caching/tiles/worker/input_staging.h"
#include "caching/tiles/worker/unit_cooking.h"
#include "caching/tiles/worker/worker_log.h"
#include "caching/tiles/worker_document.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// `Parameters` and the reading code share these positions. A caller that fills the array must keep
// to the same order.
constexpr ParameterPosition kMapDocument{0, "map_document"};
constexpr ParameterPosition kDataFrame{1, "data_frame"};
constexpr ParameterPosition kLevel{2, "level"};
constexpr ParameterPosition kCachePath{3, "cache_path"};
constexpr ParameterPosition kUpdateMode{4, "update_mode"};
constexpr ParameterPosition kUseLocalCacheDir{5, "use_local_cache_dir"};
constexpr ParameterPosition kExtent{6, "constraining_extent"};
constexpr ParameterPosition kAreaOfInterest{7, "area_of_interest"};
constexpr ParameterPosition kOutNumTiles{8, "out_num_tiles"};
constexpr ParameterPosition kOutNewSize{9, "out_new_size"};
constexpr ParameterPosition kOutCachePath{10, "out_cache_path"};

// Any text but the two that are compared here gives `kMissingTiles`, an empty one included. That
// is also how RECREATE_EMPTY_TILES gets its mode.
CookMode ParseUpdateMode(std::string_view text) {
  if (EqualsNoCase(text, UpdateMode::kRecreateAllTiles)) return CookMode::kAllTiles;
  return EqualsNoCase(text, UpdateMode::kDeleteTiles) ? CookMode::kDeleteTiles : CookMode::kMissingTiles;
}

HRESULT ParseServiceDocument(std::string_view text, IGPMessages& messages, JsonObject& service) {
  HRESULT hr = JsonObject::Parse(text, service);
  // Valid JSON is not enough: a document whose "type" is absent or not a string is rejected with
  // the same message as a text that does not parse.
  if (SUCCEEDED(hr) && !service["type"].IsString()) hr = E_FAIL;
  if (FAILED(hr)) messages.AddError(Message::kInvalidServiceDescription);
  return hr;
}

HRESULT ReadUnit(IArray& values, UnitRequest& request) {
  // The cache path keeps its "/": they separate the folders here, and a backslash in their place would name none.
  request.cache_path = GetTextValue(values, kCachePath);
  // The parameter is called a level but holds the level's scale, hence the floating-point type.
  const std::optional<double> scale = GetDoubleValue(values, kLevel);
  // The tiles go straight into the cache whatever the flag says, but a unit that lacks it is not one that the master
  // made.
  const std::optional<bool> use_local_cache_dir = GetBooleanValue(values, kUseLocalCacheDir);
  // The flag is tested for its presence, not its value: false passes, and only a missing one
  // fails.
  if (!scale || request.cache_path.empty() || !use_local_cache_dir) {
    return Fail(E_FAIL, "The scale, the cache path and use_local_cache_dir are required.");
  }
  request.scale = *scale;
  request.mode = ParseUpdateMode(GetTextValue(values, kUpdateMode));

  const FeatureSet area = GetFeatureSet(values, kAreaOfInterest);
  // Only the first feature's shape is used. An empty set leaves the area unset, and the extent is
  // read in both cases.
  if (!area.features.empty()) request.area_of_interest = area.features.front().shape;
  request.extent = GetExtentValue(values, kExtent);
  return S_OK;
}

}  // namespace

GPServerCachingManageMapCacheTilesWorker::GPServerCachingManageMapCacheTilesWorker(IUnknown* outer)
    : TileJobTool(outer, kClass, "ManageMapCacheTilesWorker", "Create or delete the tiles of one bundle", Role::kWorker,
                  {.input = kCachePath, .output = kOutCachePath}) {}

std::vector<ParameterDeclaration> GPServerCachingManageMapCacheTilesWorker::Parameters() const {
  return {
      {.at = kMapDocument, .display_name = StringId::kWorkerInputMap, .display_order = 0},
      {.at = kDataFrame, .display_name = StringId::kDataFrame, .display_order = 1},
      {.at = kLevel, .display_name = StringId::kScales, .type = GPDataType::kDouble, .display_order = 3},
      {.at = kCachePath, .display_name = StringId::kCachePath, .display_order = 2},
      {.at = kUpdateMode,
       .display_name = StringId::kUpdateMode,
       .value = std::string(UpdateMode::kDefault),
       .domain = MakeValueListDomain("RECREATE_EMPTY_TILES, RECREATE_ALL_TILES, DELETE_TILES"),
       .display_order = 5},
      // Either way the tiles go straight into the cache: its bundles are safe to write from any machine.
      CachingParameter::UseLocalCacheDir(kUseLocalCacheDir, 6),
      CachingParameter::Extent(kExtent, StringId::kUpdateExtent, 4),
      CachingParameter::AreaOfInterest(kAreaOfInterest, 7),
      CachingParameter::OutNumTiles(kOutNumTiles),
      CachingParameter::OutNewSize(kOutNewSize),
      CachingParameter::OutCachePath(kOutCachePath),
  };
}

HRESULT GPServerCachingManageMapCacheTilesWorker::Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  const std::string document = WorkerDocument::Decode(GetTextValue(values, kMapDocument));
  // The kept server objects are told of this job's document before any other step, as they may
  // have served a different one in the job before.
  server_objects_.UseDocument(document);

  UnitRequest request{.data_frame = GetTextValue(values, kDataFrame)};
  RETURN_IF_FAILED(ParseServiceDocument(document, messages, request.service));
  kWorkerLog.Detail("input json content: isTarrowind flag is {}", WorkerDocument::IsTarrowind(request.service));
  kWorkerLog.Detail("Input json item: {}", document);

  // A request to remove the staged input carries some unit's values, which must not be cooked a second time.
  if (const HRESULT hr = RemoveSDandSchemaFiles(request.service, request.data_frame); hr != S_FALSE) return hr;

  request.staged_schema = request.service[WorkerDocument::kLocalStagedSchemaPath].Text();
  // Has to succeed before the unit is cooked, as it provides the map document that the cooking
  // works from.
  if (const HRESULT hr = InitTarrowindInputFolder(request.service, request.data_frame, request.staged_schema);
      FAILED(hr)) {
    kWorkerLog.Error(
        "InitTarrowindInputFolder failed, unable to obtain msd hence manage tile worker process could not proceed "
        "further.");
    return hr;
  }
  RETURN_IF_FAILED(ReadUnit(values, request));

  // `request` is complete by now and, like the server objects, outlives `cooking`. The calls on it
  // are made in a fixed order: prepare, cook, read the results, upload.
  UnitCooking cooking(request, server_objects_, messages);
  RETURN_IF_FAILED(cooking.Prepare());
  RETURN_IF_FAILED(cooking.Cook(cancel));
  // Both results are stored before the upload, so they are filled in even when the upload fails.
  // The upload's result is the job's result.
  SetValue(values, kOutNumTiles, static_cast<int>(cooking.TileCount()));
  SetValue(values, kOutNewSize, cooking.NewSize());
  return cooking.Upload();
}

}  // namespace zandrel
