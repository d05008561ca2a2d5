#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/mapping/definitions/manifest.h"

namespace zandrel {

inline constexpr char kMapServerDescriptionFile[] = "servicedescriptions/mapserver/mapserver.json";
inline constexpr char kFeatureServerDescriptionFile[] = "servicedescriptions/featureserver/featureserver.json";

// Writes into a staging folder the descriptions that a portal's hosting server serves without computing them: of a
// cached map service, "MapServer" (with its tiling scheme when the folder has tilingservice.xml), and of a feature
// service or a map service with feature access, "FeatureServer". They describe the staged document `document`, as the
// server describes a running service, for the release of the staging version. E_FAIL for a service of another type;
// S_FALSE, with nothing written, for a map service that is neither cached nor offers feature access, which describes
// itself as it runs. Each file is written whole or not at all.
HRESULT WriteServiceDescriptions(const FileSystemPath& staging_folder, const FileSystemPath& document,
                                 const ServiceConfiguration& configuration, int staging_version);

}  // namespace zandrel
