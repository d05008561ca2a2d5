/*
 * Converts a GPX file in the work folder into a feature collection by way of a scratch
 * geodatabase. A geoprocessing tool first loads the file into one temporary feature class, which
 * is then split by its "Type" and "Name" columns into classes for the tracks and one for the
 * waypoints. The temporary class is deleted before the base class turns the workspace into the
 * result. The steps pass their work on through the scratch workspace and the temporary class held
 * as members, so they depend on the order in which `Generate` runs them, and the first failure
 * ends the run.
 */
#include "itemhandlers/gpx_handler.h"

#include <set>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/feature_set_import.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geoprocessing/scratch_geodatabase.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

constexpr std::string_view kTempFeatureClass = "Temp_FeaturesFromGpx";
// The values of the "Type" column by which points are told apart. The where clauses for tracks and
// waypoints below spell the same values out, so a change here has to be made there too.
constexpr std::string_view kTrackPoint = "TRKPT";
constexpr std::string_view kWaypoint = "WPT";

constexpr ServerLogger kLog{"GpxHandler::Generate"};

// The points of one track: its name as an SQL text, with every quote doubled.
std::string TrackWhere(std::string_view name) {
  // "King's Road" becomes 'King''s Road'; with a single quote the SQL literal would end after
  // "King" and the clause would be broken.
  return fmt::format("\"Type\" = 'TRKPT' AND \"Name\" = '{}'", ReplaceAll(name, "'", "''"));
}

// Hands the result back unchanged, so that a call can be logged and tested within one
// RETURN_IF_FAILED.
HRESULT Step(HRESULT hr, std::string_view failure) {
  if (FAILED(hr)) kLog.Error("{}", failure);
  return hr;
}

}  // namespace

GpxHandler::GpxHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {}

GpxHandler::~GpxHandler() = default;

HRESULT GpxHandler::Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                             std::string& result) {
  kLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kLog.Tag());
  std::string gpx_name;
  RETURN_IF_FAILED(Step(FindFirstFileName(work_folder_, "*.gpx", gpx_name), "GetGpx failed."));
  RETURN_IF_FAILED(Step(OpenScratchGeodatabase(work_folder_, scratch_workspace_), "GetWorkspace failed."));
  RETURN_IF_FAILED(Step(GpxToFeatures(work_folder_ / gpx_name), "GpxToFeatures failed."));
  // The class exists once the tool has run, so it can't be opened earlier. Counting and searching
  // go through this handle, while the tools take the path.
  RETURN_IF_FAILED(Step(scratch_workspace_->OpenTable(kTempFeatureClass, temp_feature_class_),
                        "Opening temp feature layer failed."));
  RETURN_IF_FAILED(Step(TrackpointsToFeatureClass(), "TrackpointsToFeatureClass failed."));
  RETURN_IF_FAILED(Step(WaypointsToFeatureClass(), "WaypointsToFeatureClass failed."));
  // The builder below is given the whole workspace and no list of classes, so the unsplit points
  // have to be gone by then.
  RETURN_IF_FAILED(Step(temp_feature_class_->Delete(), "DeleteTempFeatureClass failed."));
  temp_feature_class_.reset();

  SpatialReference target;
  RETURN_IF_FAILED(Step(GetTargetSpatialReference(publish_parameters, target), "GetTargetSRDefaultTo102100 failed."));
  // The caller's parameters are const, so the target is set on a copy, where it replaces a
  // "targetSR" that the caller sent.
  JsonObject parameters = publish_parameters.Clone();
  parameters.Set("targetSR", ToJson(target));
  RETURN_IF_FAILED(Step(BuildFeatureCollectionFromWorkspace(parameters, *scratch_workspace_, result),
                        "PortalFileHandler::Generate failed."));
  kLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kLog.Tag());
  return S_OK;
}

HRESULT GpxHandler::GpxToFeatures(const FileSystemPath& gpx) {
  constexpr ServerLogger log{"GpxHandler::GpxToFeatures"};
  log.Detail("Calling GpxToFeatures tool");
  temp_feature_class_path_ = scratch_workspace_->Path() / kTempFeatureClass;
  return PortalUtils::ExecuteTool("GPXtoFeatures", {gpx.Text(), temp_feature_class_path_.Text()});
}

HRESULT GpxHandler::HasFeaturesOfType(std::string_view type, bool& found) {
  int64_t count = 0;
  RETURN_IF_FAILED(temp_feature_class_->Count({.where = fmt::format("\"Type\" = '{}'", type)}, count));
  found = count > 0;
  return S_OK;
}

HRESULT GpxHandler::TrackpointsToFeatureClass() {
  constexpr ServerLogger log{"GpxHandler::TrackpointsToFeatureClass"};
  bool has_track_points = false;
  RETURN_IF_FAILED(HasFeaturesOfType(kTrackPoint, has_track_points));
  // A file with waypoints alone is valid: no tracks means success with nothing made.
  if (!has_track_points) return S_OK;
  // `FindDistinctTracks` uses the index of this field to read rows without testing it, so a
  // missing field has to be caught here.
  if (temp_feature_class_->FindField("Name") < 0) {
    log.Error("Failed to get the index of the Name field in the table.");
    return E_FAIL;
  }
  std::vector<std::string> tracks;
  if (const HRESULT hr = FindDistinctTracks(tracks); FAILED(hr)) {
    log.Error("FindDistinctTracks failed.");
    return hr;
  }
  for (const std::string& track : tracks) {
    if (const HRESULT hr = CreateFeatureClassForTrack(track); FAILED(hr)) {
      log.Error("Failed creating a feature class for track.");
      return hr;
    }
    if (const HRESULT hr = CreateTrackpointsFeatureClass(track); FAILED(hr)) {
      log.Error("Failed creating a feature class for trackpoints.");
      return hr;
    }
  }
  return S_OK;
}

// Each name once, in the order in which the tracks come.
HRESULT GpxHandler::FindDistinctTracks(std::vector<std::string>& names) {
  constexpr ServerLogger log{"GpxHandler::FindDistinctTracks"};
  Cursor cursor;
  if (const HRESULT hr = temp_feature_class_->Search({.where = "\"Type\" = 'TRKPT'", .sub_fields = {"Name"}}, cursor);
      FAILED(hr)) {
    log.Error("Failed creating a feature class for track.");
    return hr;
  }
  const int name_index = temp_feature_class_->FindField("Name");
  std::set<std::string> seen;
  Row row;
  HRESULT hr = S_OK;
  // The loop ends on the first result other than S_OK, be it the end of the rows or a failure; the
  // return below keeps the failure and turns the rest into S_OK.
  while ((hr = cursor.Next(row)) == S_OK) {
    const auto* name = std::get_if<std::string>(&row[name_index]);
    const std::string text = name ? *name : std::string();
    // The set detects repeats and the vector keeps the order: rows named A, B, A give A, B.
    if (seen.insert(text).second) names.push_back(text);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT GpxHandler::CreateFeatureClassForTrack(const std::string& name) {
  constexpr ServerLogger log{"GpxHandler::CreateFeatureClassForTrack"};
  log.Detail("Calling SelecteLayerByAttribute tool");
  std::vector<GPData> outputs;
  RETURN_IF_FAILED(PortalUtils::ExecuteTool(
      "SelectLayerByAttribute", {temp_feature_class_path_.Text(), "NEW_SELECTION", TrackWhere(name)}, &outputs));
  // The line is built from the layer that the selection tool returns, not from the temporary
  // class, which holds the points of all tracks.
  const std::string layer = outputs.empty() ? std::string() : ToText(outputs.front());
  log.Detail("Calling ConvertPointsToLines tool");
  std::string valid;
  RETURN_IF_FAILED(OutputName(name + "-Track", valid));
  return PortalUtils::ExecuteTool("PointsToLine", {layer, (scratch_workspace_->Path() / valid).Text()});
}

HRESULT GpxHandler::CreateTrackpointsFeatureClass(const std::string& name) {
  std::string valid;
  RETURN_IF_FAILED(OutputName(name + "-Trackpoints", valid));
  // The copy takes the where clause itself, so it reads the temporary class directly and needs no
  // selection.
  return PortalUtils::ExecuteTool(
      "FeatureClassToFeatureClass",
      {temp_feature_class_path_.Text(), scratch_workspace_->Path().Text(), valid, TrackWhere(name)});
}

// Two track names can become one table name ("A-B" and "A_B"): the later track takes the next free one.
HRESULT GpxHandler::OutputName(const std::string& wanted, std::string& name) {
  std::string valid;
  // Validation comes first, because the search for a free name must start from the form in which
  // the name will be stored.
  RETURN_IF_FAILED(ValidateTableName(wanted, valid));
  return FreeTableName(*scratch_workspace_, valid, name);
}

HRESULT GpxHandler::WaypointsToFeatureClass() {
  bool has_waypoints = false;
  RETURN_IF_FAILED(HasFeaturesOfType(kWaypoint, has_waypoints));
  if (!has_waypoints) return S_OK;
  return PortalUtils::ExecuteTool(
      "FeatureClassToFeatureClass",
      {temp_feature_class_path_.Text(), scratch_workspace_->Path().Text(), "Waypoints", "\"Type\" = 'WPT'"});
}

}  // namespace zandrel
