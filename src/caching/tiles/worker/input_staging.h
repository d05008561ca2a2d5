#pragma once

#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

// In the containerised mode a worker keeps the service's map and the cache's schema in the service's input folder. The
// jobs of a run start together, so lock files decide which of them stages the files and which removes them; the others
// wait for it. `service` is the workers' document.
namespace zandrel {

// Makes sure that the map and the schema are there, and gives the service's input folder. Outside the containerised
// mode it does nothing and leaves `folder` as it is.
HRESULT InitTarrowindInputFolder(const JsonObject& service, std::string_view data_frame, FileSystemPath& folder);

// Deletes the service's input folder when the document asks for that; S_FALSE when it does not.
HRESULT RemoveSDandSchemaFiles(const JsonObject& service, std::string_view data_frame);

}  // namespace zandrel
