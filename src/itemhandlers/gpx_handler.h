#pragma once

#include <string>

#include "handlers/portal_file_handler.h"

namespace zandrel {

// Turns a GPX file into features for a map: a line and the points of each track, and the waypoints, as layers of a
// feature collection. Only the generate tool takes GPX items.
class GpxHandler : public PortalFileHandler {
 public:
  GpxHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  ~GpxHandler() override;

  HRESULT Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                   std::string& result) override;

 private:
  HRESULT GpxToFeatures(const FileSystemPath& gpx);
  HRESULT TrackpointsToFeatureClass();
  HRESULT FindDistinctTracks(std::vector<std::string>& names);
  HRESULT CreateFeatureClassForTrack(const std::string& name);
  HRESULT CreateTrackpointsFeatureClass(const std::string& name);
  HRESULT WaypointsToFeatureClass();
  // The valid name of an output class, made free in the scratch workspace.
  HRESULT OutputName(const std::string& wanted, std::string& name);
  HRESULT HasFeaturesOfType(std::string_view type, bool& found);

  FileSystemPath temp_feature_class_path_;
  WorkspacePtr scratch_workspace_;
  TablePtr temp_feature_class_;
};

}  // namespace zandrel
