#pragma once

#include <optional>

#include "platform/framework/files/file_system_path.h"
#include "platform/mapping/document/time_description.h"

namespace zandrel {

// The map publisher's step that brings the dates of a hosted feature service to UTC. It runs while the publisher
// prepares the extracted geodatabases of a definition published through the portal, after editor tracking was set up
// and before the data is copied into the managed geodatabase. `msd` is the extracted document (the resource path with
// the extension ".msd"); `dates_reference` is the zone that the options or the configuration give in
// "dateFieldsTimezoneID", or none, which leaves dates that no layer places in a zone as they are.
HRESULT TimesToUTC(const FileSystemPath& msd, const std::optional<TimeReference>& dates_reference);

}  // namespace zandrel
