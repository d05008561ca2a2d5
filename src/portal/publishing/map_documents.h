#pragma once

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/spatial_reference.h"
#include "platform/mapping/features/feature_server.h"

// Making the ".msd" documents from which map services are published.
namespace zandrel::PortalUtils {

struct MsdConversion {
  SpatialReference spatial_reference;  // The unknown one keeps the service's own.
  bool save_layer_ids = false;
  bool preserve_view_extent = false;
};

// From a feature service's definition, into a file with a new name in `folder`.
HRESULT ConvertMapToMsd(const JsonObject& map, const MsdConversion& conversion, const FileSystemPath& folder,
                        FileSystemPath& document);

// Into a file beside the source, replacing an earlier one.
HRESULT ConvertMxdToMsd(const FileSystemPath& source, FileSystemPath& document);

// Serves a document within this process. After a failure neither object is of any use.
HRESULT CreateInProcServers(const FileSystemPath& document, std::shared_ptr<MapServer>& map_server,
                            FeatureServer& feature_server);

}  // namespace zandrel::PortalUtils
