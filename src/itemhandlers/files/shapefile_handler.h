#pragma once

#include <optional>
#include <string>

#include "handlers/dataset_names.h"
#include "handlers/portal_file_handler.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// A zip archive of one or more shapefiles, also in sub-folders. Folders of a file geodatabase and those that an
// archiver of another system adds ("__MACOSX") are passed over.
class ShapefileHandler : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;

  // Unpacks the archive into the work folder.
  HRESULT Init(const PortalHandlerInitParams& params) override;
  // The first shapefile's publish parameters, its first ten records and the archive's size.
  HRESULT Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject& result) override;
  // The shapefiles in the "targetSR" (Web Mercator by default), at most the generate's row limit in all.
  HRESULT Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                   std::string& result) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // The service definition of the shapefiles: a feature service, or a scene service by the output type.
  HRESULT StageLocalPath(JsonObject& publish_parameters, const JsonObject* publish_options,
                         FileSystemPath& service_definition);

  // Every shapefile below the folder.
  static HRESULT CollectShapefileNames(const FileSystemPath& folder, DatasetNameSet& names);
  // The publish parameters of a generate: the feature class's, with what the request gives over them.
  static HRESULT BuildGeneratePublishParameters(Table& feature_class, const JsonObject* input, JsonObject& parameters);
  // Replaces the shapefile by a copy in the "targetSR" under its own name; S_FALSE when it is in that reference.
  static HRESULT ProjectShapefile(const JsonObject& publish_parameters, TablePtr& feature_class);
  static HRESULT ProjectShapefiles(const JsonObject& publish_parameters, const DatasetNameSet& names);
};

}  // namespace zandrel
