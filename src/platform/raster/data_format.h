#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The GDAL driver that would open the file, as a raster or a vector data source; empty when none would.
std::string DataFormatOf(const FileSystemPath& file);

// Whether a format reads only its own file and the side files beside it, so that opening it reaches no other file,
// folder or URL. Formats that describe a service, point at a data file elsewhere or gather others (a VRT among them)
// are not.
bool IsSelfContainedFormat(std::string_view format);

}  // namespace zandrel
